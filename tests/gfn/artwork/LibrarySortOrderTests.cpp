/*
 * Pins the library sort choices to their menu order and their exact raw text. One array of
 * expected cases drives the order check and the conversion both ways; a second test feeds near
 * misses that must give no case.
 */
#include "VeltranaPhone/gfn/artwork/LibrarySortOrder.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

TEST(LibrarySortOrder, listsItsCasesInMenuOrderAndRoundTripsEachRawValue)
{
    const std::array expected{LibrarySortOrder::defaultOrder, LibrarySortOrder::titleAZ, LibrarySortOrder::titleZA,
                              LibrarySortOrder::recentFirst};
    EXPECT_EQ(allLibrarySortOrders, expected);
    const QStringList raw{QStringLiteral("Default"), QString::fromUtf8("A \xe2\x86\x92 Z"),
                          QString::fromUtf8("Z \xe2\x86\x92 A"), QStringLiteral("Recently Played")};
    for (qsizetype i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rawValue(expected[size_t(i)]), raw[i]);
        EXPECT_EQ(librarySortOrder(raw[i]), expected[size_t(i)]);
    }
}

TEST(LibrarySortOrder, buildsFromTheExactTextOnly)
{
    // Matching neither trims nor folds case, and an ASCII arrow is no substitute for the real one.
    for (const char *text : {"a \xe2\x86\x92 z", "A -> Z", "A->Z", "A \xe2\x86\x92 Z ", "A\xe2\x86\x92Z", "default",
                             "recently played", "", "Recently  Played"})
        EXPECT_EQ(librarySortOrder(QString::fromUtf8(text)), std::nullopt) << text;
}

} // namespace
