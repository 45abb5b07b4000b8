/*
 * Runs formatPrintf over a table of format strings, argument lists and expected texts. The rows
 * cover placeholders filled in order or by position, conversions between kinds of argument, and
 * placeholders that cannot be filled, which must come through as written.
 */
#include "VeltranaPhone/localization/PrintfFormat.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

struct FormatCase
{
    const char *name;
    const char *format;
    QVariantList args;
    const char *expected;
};

TEST(PrintfFormat, FillsWhatItCanAndNeverReadsPastItsArguments)
{
    // A missing argument and one of the wrong kind end differently: "%d of %d" with {1} keeps its
    // second placeholder and gives "1 of %d", while "many" for %d puts the argument's own text
    // there. An unknown conversion uses up no argument, so "%x and %d" with {9} gives "%x and 9".
    const QList<FormatCase> cases{
        {"integer", "%d games", {12}, "12 games"},
        {"long and unsigned", "%ld of %lu, %lld", {3, 4, qlonglong(5'000'000'000)}, "3 of 4, 5000000000"},
        {"object and C string", "%@ on %s", {QStringLiteral("Loop Racer"), QStringLiteral("Steam")}, "Loop Racer on Steam"},
        {"positional, reordered", "%2$@ / %1$@", {QStringLiteral("a"), QStringLiteral("b")}, "b / a"},
        {"positional integer", "%1$d min, %1$d again", {7}, "7 min, 7 again"},
        {"percent sign", "100%% at %d%%", {50}, "100% at 50%"},
        {"fixed point", "%.1f Mbps and %f", {12.345, 2}, "12.3 Mbps and 2.000000"},
        {"integer from a whole double", "%d", {3.0}, "3"},
        {"integer from a numeric text", "%d", {QStringLiteral("42")}, "42"},
        {"missing argument stays as written", "%d of %d", {1}, "1 of %d"},
        {"position past the list stays", "%3$@!", {QStringLiteral("x")}, "%3$@!"},
        {"position zero is not a position", "%0$d", {1}, "%0$d"},
        {"wrong kind shows the argument's text", "%d players", {QStringLiteral("many")}, "many players"},
        {"fraction for an integer shows as written", "%d", {2.5}, "2.5"},
        {"boolean for an integer", "%d", {true}, "true"},
        {"not a number for %f", "%.2f", {QStringLiteral("n/a")}, "n/a"},
        {"unknown conversion kept", "%x and %d", {9}, "%x and 9"},
        {"trailing percent kept", "50%", {}, "50%"},
        {"trailing modifier kept", "%l", {1}, "%l"},
        {"no placeholders", "Play", {1, 2}, "Play"},
        {"huge position", "%99999999999$d", {1}, "%99999999999$d"},
        {"non-Latin text around", "اللعب %d دقيقة", {5}, "اللعب 5 دقيقة"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    for (const FormatCase &c : cases)
        EXPECT_EQ(formatPrintf(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.name;
}

} // namespace
} // namespace veltrana
