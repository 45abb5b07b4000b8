/*
 * Checks that the model behind the filter choices lays all facets out as one flat list, changes it
 * with as few signals as it can, and that toggled() yields the next filter state from the one
 * given. The first test fills a model, feeds it a new count and choice, then a shorter list. The
 * second chains toggled() calls, each on the result of the last, and reads the choices back.
 */
#include "VeltranaPhone/gfn/games/FilterOptionsModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

// Only the Steam count varies, so options() and options(7) differ in one row.
GameFilterOptions options(qint64 steamCount = 3)
{
    GameFilterOptions o;
    o.genres = {{"ACTION", "Action", 2}};
    o.stores = {{"STEAM", "Steam", steamCount}, {"GOG", "GOG", 1}};
    o.subscriptions = {{"XBOX_GAME_PASS", "Xbox Game Pass", 1}};
    o.features = {{"rtx", "RTX", 1}};
    return o;
}

TEST(FilterOptionsModelTest, RowsFollowFacetsCountsAndChoices)
{
    FilterOptionsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setOptions(options(), {});
    // Facets lie end to end: one genre, two stores, one subscription and one feature make five
    // rows, so row 1, just after ACTION, is the first store.
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.data(model.index(1), FilterOptionsModel::FacetRole).toString(), "stores");
    EXPECT_EQ(model.data(model.index(1), FilterOptionsModel::OptionIdRole).toString(), "STEAM");
    EXPECT_FALSE(model.data(model.index(1), FilterOptionsModel::SelectedRole).toBool());

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    GameFilterState chosen = toggled({}, "stores", "STEAM");
    model.setOptions(options(7), chosen);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1) << "one row changed its count and choice";
    EXPECT_TRUE(model.data(model.index(1), FilterOptionsModel::SelectedRole).toBool());
    EXPECT_EQ(model.data(model.index(1), FilterOptionsModel::CountRole).toLongLong(), 7);

    // The set of rows itself shrinks here, from five to four, so a reset is expected where changed
    // values alone gave dataChanged.
    GameFilterOptions fewer = options();
    fewer.stores.removeLast();
    model.setOptions(fewer, chosen);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 4);
}

TEST(FilterOptionsModelTest, TogglingFlipsOneValueOfOneFacet)
{
    GameFilterState state;
    state = toggled(state, "subscriptions", "XBOX_GAME_PASS");
    state = toggled(state, "playTypes", "INSTALL_TO_PLAY");
    state = toggled(state, "collections", "favorites");
    state = toggled(state, "genres", "ACTION");
    EXPECT_EQ(state.subscriptions, std::set{GameSubscription::xboxGamePass});
    EXPECT_EQ(state.playTypes, std::set{GamePlayType::installToPlay});
    EXPECT_EQ(state.collections, std::set{GameCollectionFilter::favorites});
    EXPECT_TRUE(isChosen(state, "genres", "ACTION"));
    state = toggled(state, "genres", "ACTION");
    EXPECT_FALSE(isChosen(state, "genres", "ACTION"));

    // Unknown facets and values, and the play type that is never offered, change nothing.
    const GameFilterState before = state;
    EXPECT_EQ(toggled(state, "colours", "RED"), before);
    EXPECT_EQ(toggled(state, "features", "ray-tracing"), before);
    EXPECT_EQ(toggled(state, "playTypes", "UNKNOWN"), before);
}

} // namespace
