/*
 * Helpers for showing a single sign-in component in a real window and asking what it displays. The
 * window wraps the named type in a line of QML, creates it with its starting properties, and then
 * answers questions by looking items up by objectName from the root. If creation fails, the test
 * is marked as failed and root stays null, so item, shown and text report nothing found.
 */
#pragma once

#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPIClient.h"
#include "VeltranaPhone/ui/signin/ExternalURLOpener.h"

#include "tests/support/EventWaiting.h"

#include <QList>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace veltrana::testing {

// Records what would have opened in the desktop's browser.
class RecordingOpener final : public ExternalURLOpener
{
public:
    void open(const QUrl &url) override { opened << url; }
    QList<QUrl> opened;
};

// An item by its objectName through the visual tree: repeater delegates are not QObject
// children of the screen that shows them.
inline QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name)
        return from;
    // Goes depth first, so with duplicate names the first match in child order wins, and a parent
    // wins over its descendants.
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// A component of Veltrana.SignIn shown in a window of its own, its properties set before it
// completes (as a screen's required model is).
class SignInComponentWindow
{
public:
    SignInComponentWindow(const char *type, const QVariantMap &properties, QSize size)
    {
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(view.engine());
        // The source is inline, so it gets a made-up file address to serve as its base URL; no
        // file is read from there.
        component.setData(QByteArray("import Veltrana.SignIn\n") + type + " {}",
                          QUrl(QStringLiteral("file:///veltrana-test/Component.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // Passing the properties at creation matters for required ones: setting them afterwards
        // would be too late and creation would fail.
        root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        view.setContent(QUrl(), &component, root);
        view.resize(size);
        view.show();
        // An item can be reported visible before its window is on screen, so the constructor
        // returns only after exposure or after five seconds, which counts as a failure.
        EXPECT_TRUE(processEventsUntil([&] { return view.isExposed(); }, std::chrono::seconds(5)));
    }
    [[nodiscard]] QQuickItem *item(const QString &name) const { return root ? findItem(root, name) : nullptr; }
    [[nodiscard]] bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    [[nodiscard]] QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    [[nodiscard]] QColor colour(const QString &name) const { return item(name)->property("color").value<QColor>(); }

    QQuickView view;
    QQuickItem *root = nullptr;
};

inline const QString sampleCompleteAddress = QStringLiteral("https://login.example/device?user_code=ABCD1234");

// The complete address is a parameter so that a test can replace it, while the other fields stay
// fixed.
inline DeviceFlowResponse sampleDeviceCode(QString complete = sampleCompleteAddress)
{
    DeviceFlowResponse flow;
    flow.userCode = QStringLiteral("ABCD1234");
    flow.deviceCode = QStringLiteral("device-1");
    flow.verificationUri = QStringLiteral("https://login.example/device");
    flow.verificationUriComplete = std::move(complete);
    flow.expiresIn = 600;
    flow.interval = 5;
    return flow;
}

} // namespace veltrana::testing
