#pragma once

#include "VeltranaPhone/ui/settings/selection/SettingSelection.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <utility>

namespace veltrana {

class GamesViewModel;

// The stream quality rows: what each selection offers (resolutions of the membership with the
// best fit for this screen, frame rates locked by screen or membership with their reasons, the
// codec's hold on colour and chroma, layouts and languages named in the display language) and
// the bitrate stepper and switches. Everything is derived from the games view model's record and
// membership, and written back to that record.
class StreamQualitySettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings screen")
    Q_PROPERTY(SettingSelection *resolution READ resolution CONSTANT)
    Q_PROPERTY(SettingSelection *frameRate READ frameRate CONSTANT)
    Q_PROPERTY(SettingSelection *codec READ codec CONSTANT)
    Q_PROPERTY(SettingSelection *colorMode READ colorMode CONSTANT)
    Q_PROPERTY(SettingSelection *chromaSampling READ chromaSampling CONSTANT)
    Q_PROPERTY(SettingSelection *audioFormat READ audioFormat CONSTANT)
    Q_PROPERTY(SettingSelection *keyboardLayout READ keyboardLayout CONSTANT)
    Q_PROPERTY(SettingSelection *gameLanguage READ gameLanguage CONSTANT)
    Q_PROPERTY(SettingSelection *launchMode READ launchMode CONSTANT)
    Q_PROPERTY(QString bitrateText READ bitrateText NOTIFY changed)
    Q_PROPERTY(bool canLowerBitrate READ canLowerBitrate NOTIFY changed)
    Q_PROPERTY(bool canRaiseBitrate READ canRaiseBitrate NOTIFY changed)
    Q_PROPERTY(bool lowLatency READ lowLatency WRITE setLowLatency NOTIFY changed)
    Q_PROPERTY(bool adaptiveFramePacing READ adaptiveFramePacing WRITE setAdaptiveFramePacing NOTIFY changed)

public:
    static constexpr int bitrateStepKbps = 5000;
    static constexpr int lowestSteppedBitrateKbps = 15000;
    static constexpr int highestBitrateKbps = 100000;

    using ScreenSize = std::function<std::pair<int, int>()>;

    // `displayLocaleTag` names layouts and languages (the settings' display language by
    // default); `screenSize` gives (long, short) device pixels for the best-fit mark.
    StreamQualitySettings(GamesViewModel *viewModel, ScreenSize screenSize = {}, QString displayLocaleTag = {},
                          QObject *parent = nullptr);

    [[nodiscard]] SettingSelection *resolution() { return &m_resolution; }
    [[nodiscard]] SettingSelection *frameRate() { return &m_frameRate; }
    [[nodiscard]] SettingSelection *codec() { return &m_codec; }
    [[nodiscard]] SettingSelection *colorMode() { return &m_colorMode; }
    [[nodiscard]] SettingSelection *chromaSampling() { return &m_chromaSampling; }
    [[nodiscard]] SettingSelection *audioFormat() { return &m_audioFormat; }
    [[nodiscard]] SettingSelection *keyboardLayout() { return &m_keyboardLayout; }
    [[nodiscard]] SettingSelection *gameLanguage() { return &m_gameLanguage; }
    [[nodiscard]] SettingSelection *launchMode() { return &m_launchMode; }

    [[nodiscard]] QString bitrateText() const;
    [[nodiscard]] bool canLowerBitrate() const;
    [[nodiscard]] bool canRaiseBitrate() const;
    Q_INVOKABLE void lowerBitrate();
    Q_INVOKABLE void raiseBitrate();

    [[nodiscard]] bool lowLatency() const;
    void setLowLatency(bool on);
    [[nodiscard]] bool adaptiveFramePacing() const;
    void setAdaptiveFramePacing(bool on);

    // The layout codes the keyboard row offers, in its order.
    [[nodiscard]] static const QStringList &keyboardLayoutCodes();

signals:
    void changed();

private:
    void rebuildDerived();
    [[nodiscard]] int bitrate() const;

    QPointer<GamesViewModel> m_viewModel;
    ScreenSize m_screenSize;
    SettingSelection m_resolution{QStringLiteral("settings.stream-quality.resolution")};
    SettingSelection m_frameRate{QStringLiteral("settings.stream-quality.frame-rate")};
    SettingSelection m_codec{QStringLiteral("settings.stream-quality.codec")};
    SettingSelection m_colorMode{QStringLiteral("settings.stream-quality.color-mode")};
    SettingSelection m_chromaSampling{QStringLiteral("settings.stream-quality.chroma-sampling")};
    SettingSelection m_audioFormat{QStringLiteral("settings.stream-quality.audio-format")};
    SettingSelection m_keyboardLayout{QStringLiteral("settings.stream-quality.keyboard-layout")};
    SettingSelection m_gameLanguage{QStringLiteral("settings.stream-quality.game-language")};
    SettingSelection m_launchMode{QStringLiteral("settings.stream-quality.game-launch-mode")};
};

} // namespace veltrana
