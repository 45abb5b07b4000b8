/*
 * Checks that a SignalRelay turns a signal named by text into calls of a plain function, and that
 * it lives no longer than its sender.
 */
#include "VeltranaPhone/core/SignalRelay.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <memory>

namespace veltrana {
namespace {

TEST(SignalRelay, CallsOnEveryEmissionOfTheNamedSignalAndGoesWithItsSender)
{
    auto sender = std::make_unique<QObject>();
    int calls = 0;
    QString seen;
    // Not deleted here: the sender owns it, as the reset below proves.
    auto *relay = new SignalRelay(sender.get(), SIGNAL(objectNameChanged(QString)), [&] {
        ++calls;
        seen = sender->objectName();
    });
    EXPECT_TRUE(relay->isConnected());
    sender->setObjectName(QStringLiteral("first"));
    sender->setObjectName(QStringLiteral("second"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen, QStringLiteral("second"));

    const QPointer<SignalRelay> watched(relay);
    sender.reset();
    EXPECT_TRUE(watched.isNull());
}

TEST(SignalRelay, SaysSoWhenTheSenderHasNoSuchSignal)
{
    QObject sender;
    int calls = 0;
    // The name is looked up at run time, so a wrong one compiles and shows only through
    // isConnected.
    const SignalRelay *relay = new SignalRelay(&sender, SIGNAL(noSuchSignal()), [&] { ++calls; });
    EXPECT_FALSE(relay->isConnected());
    sender.setObjectName(QStringLiteral("changed"));
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace veltrana
