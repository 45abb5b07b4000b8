#pragma once

#include <QObject>

#include <map>

namespace veltrana {

class GameController;

// Which controllers someone has taken for themselves, so that the app's own controller
// navigation leaves their buttons alone meanwhile (a settings page capturing a button chord,
// say). Claims are counted per controller: each claim is given back by exactly one release, and
// a controller is free again when its last claim is gone. A controller is known by the identity
// of the object its hub reports. Main thread.
class ControllerGestureClaim final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isClaimed READ isClaimed NOTIFY claimsChanged)

public:
    using QObject::QObject;

    // The one the app's screens share.
    [[nodiscard]] static ControllerGestureClaim &shared();

    void claim(const GameController *controller);
    // A release without a matching claim changes nothing.
    void release(const GameController *controller);

    // Whether any controller is claimed: a navigation that cannot tell controllers apart stops
    // acting on all of them.
    [[nodiscard]] bool isClaimed() const { return !m_claims.empty(); }
    [[nodiscard]] bool isClaimed(const GameController *controller) const { return m_claims.contains(controller); }

Q_SIGNALS:
    // After every change of the claimed set.
    void claimsChanged();

private:
    std::map<const GameController *, int> m_claims;
};

} // namespace veltrana
