/*
 * Checks the statistics overlay at two levels: the model alone, fed snapshots and read back
 * through its getters and rows, and then the QML overlay, driven through the model it exposes.
 * Each test starts from the same base snapshot and changes just the fields it is about, so the
 * expected numbers trace back to one place. Data flows one way, from setSnapshot() to the model's
 * texts and rows and on to the QML items.
 */
#include "EnglishTexts.h"

#include "VeltranaPhone/ui/stream/overlay/StatsOverlayModel.h"

#include "QuickItems.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// A statically linked QML plugin is registered only if something refers to it. Without these
// imports the "import Veltrana.StreamOverlay" below would fail at run time, not at link time.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)

namespace veltrana {
namespace {

StatsHUDSnapshot snapshot(StreamStatsMode mode)
{
    StatsHUDSnapshot s;
    s.mode = mode;
    // Zero means there is no game rate to show: the compact card is expected to hold an en dash,
    // not "0".
    s.stats.gameFps = 0;
    s.stats.fps = 59.5;
    s.stats.rttMs = 41;
    s.stats.bitrateKbps = 23'456;
    s.headerTitle = QStringLiteral("RTX 4080");
    s.serverLocation = QStringLiteral("EU-WEST-2");
    return s;
}

// Flattens the panel to "label=value" strings in row order, so one comparison covers texts, values
// and order together.
QStringList rowTexts(StatsRowsModel &rows)
{
    QStringList texts;
    for (int i = 0; i < rows.rowCount(); ++i)
        texts << rows.data(rows.index(i), StatsRowsModel::TextRole).toString() + QLatin1Char('=')
                + rows.data(rows.index(i), StatsRowsModel::ValueRole).toString();
    return texts;
}

TEST(StatsOverlayModel, HeadlineCardsAndModeTexts)
{
    StatsOverlayModel model;
    model.setSnapshot(snapshot(StreamStatsMode::compact));
    EXPECT_EQ(model.mode(), QStringLiteral("compact"));
    EXPECT_EQ(model.accessibleLabel(), QStringLiteral("Statistics: Compact"));
    EXPECT_EQ(model.gameValue(), QStringLiteral("\u2013"));
    // 59.5 is rounded up to a whole number for the card.
    EXPECT_EQ(model.streamValue(), QStringLiteral("60"));
    EXPECT_EQ(model.pingValue(), QStringLiteral("41"));
    EXPECT_EQ(model.pingLevel(), PingLevel::elevated);
    EXPECT_EQ(model.fpsUnit(), QStringLiteral("(FPS)"));
    EXPECT_EQ(model.gameLabel(), QStringLiteral("GAME"));
    EXPECT_EQ(model.streamLabel(), QStringLiteral("STREAM"));
    EXPECT_EQ(model.pingLabel(), QStringLiteral("PING"));
    // The compact panel has no sectioned rows.
    EXPECT_EQ(model.rows()->rowCount(), 0);
}

TEST(StatsOverlayModel, StandardRowsChangeRowByRowAndIgnoreDiagnostics)
{
    const QDateTime start(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QDateTime now = start;
    // The clock reads now by reference, so assigning to now moves the model's time without
    // waiting.
    StatsOverlayModel model([&] { return now; });
    // In Fatal mode the tester aborts as soon as one of the row changes below breaks the item
    // model contract.
    QAbstractItemModelTester tester(model.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    StatsHUDSnapshot s = snapshot(StreamStatsMode::standard);
    s.streamingStartedAt = start;
    model.setSnapshot(s);
    const QStringList before = rowTexts(*model.rows());
    // 25 rows in all, which the quality request at the end raises to 26.
    EXPECT_EQ(before.size(), 5 + 4 + 6 + 3 + 6 + 1);
    EXPECT_TRUE(before.contains(QStringLiteral("Bitrate=23 Mbps")));
    EXPECT_TRUE(before.contains(QStringLiteral("Duration=0:00:00")));

    // Diagnostics and the event log have no place on the standard panel.
    StatsHUDSnapshot debugOn = s;
    debugOn.diagnosticsEnabled = true;
    debugOn.rtcEventLogActive = true;
    model.setSnapshot(debugOn);
    EXPECT_EQ(rowTexts(*model.rows()), before);

    // The spies start after the first two snapshots, so they count only the changes that follow.
    QSignalSpy reset(model.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(model.rows(), &QAbstractItemModel::dataChanged);
    StatsHUDSnapshot faster = debugOn;
    faster.stats.bitrateKbps = 31'000;
    // The clock still stands at the start here, so the bitrate row is the only one this snapshot
    // alters.
    model.setSnapshot(faster);
    now = start.addSecs(3725);
    model.refreshDuration();
    EXPECT_EQ(reset.count(), 0);
    // One signal for the bitrate row and one for the duration row. 3725 seconds are 3600 + 120 +
    // 5, hence 1:02:05.
    ASSERT_EQ(changed.count(), 2);
    const QStringList after = rowTexts(*model.rows());
    EXPECT_TRUE(after.contains(QStringLiteral("Bitrate=31 Mbps")));
    EXPECT_TRUE(after.contains(QStringLiteral("Duration=1:02:05")));

    // A quality request adds a row: the shape changes and the list starts over.
    StatsHUDSnapshot withQuality = faster;
    withQuality.qualityRequest = StatsQualityRequest{QStringLiteral("1080p")};
    model.setSnapshot(withQuality);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rows()->rowCount(), int(before.size()) + 1);
}

// The QML overlay, loaded over a model fed a fixed snapshot.
class StatsOverlayView : public ::testing::Test
{
protected:
    // A failed ASSERT here makes gtest skip the test body, so tests can use m_root and m_model
    // without checking them.
    void SetUp() override
    {
        QQmlComponent component(&m_engine);
        component.setData("import Veltrana.StreamOverlay\nStatsOverlay {}", QUrl());
        m_root.reset(qobject_cast<QQuickItem *>(component.create()));
        ASSERT_TRUE(m_root) << component.errorString().toStdString();
        // The overlay supplies its own model. The fixture only borrows the pointer, which is good
        // for as long as m_root lives.
        m_model = m_root->property("model").value<StatsOverlayModel *>();
        ASSERT_TRUE(m_model);
    }

    QQuickItem *find(const char *name) { return test::quickItem(m_root.get(), QString::fromLatin1(name)); }
    QList<QQuickItem *> findAll(const char *name)
    {
        return test::quickItems(m_root.get(), QString::fromLatin1(name), true);
    }

    // Declared before m_root so that it is destroyed after it: QML items must not outlive their
    // engine.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickItem> m_root;
    StatsOverlayModel *m_model = nullptr;
};

// With no snapshot set the overlay is hidden. Showing it must not enable it, because an enabled
// item could take input meant for the stream beneath.
TEST_F(StatsOverlayView, OffDrawsNothingAndNothingTakesInput)
{
    EXPECT_FALSE(m_root->isVisible());
    EXPECT_FALSE(m_root->isEnabled());
    m_model->setSnapshot(snapshot(StreamStatsMode::compact));
    EXPECT_TRUE(m_root->isVisible());
    EXPECT_FALSE(m_root->isEnabled());
    EXPECT_EQ(m_root->width(), 334);
}

TEST_F(StatsOverlayView, CompactHoldsHeaderCardsAndServerLineOnly)
{
    m_model->setSnapshot(snapshot(StreamStatsMode::compact));
    QCoreApplication::processEvents();
    ASSERT_TRUE(find("compactStatsPanel"));
    EXPECT_EQ(find("statsTitle")->property("text").toString(), QStringLiteral("RTX 4080"));
    EXPECT_TRUE(find("serverLine")->isVisible());
    EXPECT_FALSE(find("coreStatsColumn")->isVisible());
    EXPECT_EQ(find("pingCard")->property("value").toString(), QStringLiteral("41"));
    // The same 41 ms that the model test grades as elevated, seen here as the orange of a warning.
    EXPECT_EQ(find("pingCard")->property("valueColor").value<QColor>(), QColor(QStringLiteral("#ff9500")));
    EXPECT_EQ(m_model->accessibleLabel(), QStringLiteral("Statistics: Compact"));
}

TEST_F(StatsOverlayView, StandardListsTheSectionsWithWarningsInOrange)
{
    StatsHUDSnapshot s = snapshot(StreamStatsMode::standard);
    // The only change from the base snapshot, and it accounts for the single orange row value
    // expected below.
    s.stats.pliCount = 2;
    m_model->setSnapshot(s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(find("serverLine")->isVisible());
    EXPECT_EQ(findAll("statsSection").size(), 5);
    int warnings = 0;
    for (QQuickItem *value : findAll("statsRowValue"))
        if (value->property("color").value<QColor>() == QColor(QStringLiteral("#ff9500")))
            ++warnings;
    EXPECT_EQ(warnings, 1); // NACK / PLI
}

} // namespace
} // namespace veltrana
