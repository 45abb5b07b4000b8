/*
 * Pins down the capability value types and the record that the GFN adapter builds from them. The
 * option enums are checked through their text form and order, the reason and the capability
 * wrapper through equality and accessors, and the adapter by unpacking each part of its record.
 * The wrapper's value() is a pointer that is null for an unavailable capability, so the adapter
 * test can dereference it only where the part is supported.
 */
#include "VeltranaPhone/coordination/GFNCapabilityAdapter.h"
#include "VeltranaPhone/core/Errors.h"

#include <QJsonValue>
#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Takes each case of an enum to its text and back. Two cases sharing one text would fail as well,
// since that text can lead back to only one of them. The trace names the enum, because the loop
// itself reports just the text.
template <typename E>
void expectExactRawMatching(const char *name)
{
    SCOPED_TRACE(name);
    for (E value : allCases<E>()) {
        const QString raw = rawValue(value);
        EXPECT_EQ(fromRawValue<E>(raw), value) << raw.toStdString();
        // A raw value that differs only in case is no match; our texts are camelCase, so upper-
        // and lower-casing always changes at least one of them.
        if (raw != raw.toUpper()) {
            // "touchOnly" must not be found as "TOUCHONLY". The guard skips a text that
            // upper-casing leaves as it is, which would rightly match.
            EXPECT_FALSE(fromRawValue<E>(raw.toUpper()).has_value()) << raw.toStdString();
        }
        if (raw != raw.toLower()) {
            // A text already in lower case is skipped here and gets its case check from the branch
            // above.
            EXPECT_FALSE(fromRawValue<E>(raw.toLower()).has_value()) << raw.toStdString();
        }
    }
    // A null string must give no value, not fall back to some default case.
    EXPECT_FALSE(fromRawValue<E>(QString()).has_value());
}

TEST(CapabilityOptions, RawValuesMatchExactlyAndCaseSensitively)
{
    expectExactRawMatching<CloudCatalogFilterCapability>("filter");
    expectExactRawMatching<CloudQualityControl>("quality");
    expectExactRawMatching<CloudAudioControl>("audio");
    expectExactRawMatching<CloudHDRControl>("hdr");
    expectExactRawMatching<CloudInputDeviceKind>("device");
    expectExactRawMatching<CloudControllerFeature>("feature");
    expectExactRawMatching<CloudCapabilityReasonCode>("reason");

    // Spelled out by hand, because the helper takes its texts from rawValue and would accept any
    // spelling that round-trips.
    EXPECT_EQ(fromRawValue<CloudQualityControl>(u"frameRate"), CloudQualityControl::frameRate);
    EXPECT_FALSE(fromRawValue<CloudQualityControl>(u"FrameRate").has_value());
    EXPECT_FALSE(fromRawValue<CloudQualityControl>(u"framerate").has_value());
}

TEST(CapabilityOptions, ListsKeepDeclarationOrder)
{
    const auto filters = allCases<CloudCatalogFilterCapability>();
    // The count changes when a case is added or dropped, and the two ends change when one is put
    // before the first or after the last. The assertion stops the test before front() could be
    // called on an empty list.
    ASSERT_EQ(filters.size(), 8u);
    EXPECT_EQ(filters.front(), CloudCatalogFilterCapability::ads);
    EXPECT_EQ(filters.back(), CloudCatalogFilterCapability::unavailableReason);
    const auto codes = allCases<CloudCapabilityReasonCode>();
    ASSERT_EQ(codes.size(), 12u);
    EXPECT_EQ(codes.front(), CloudCapabilityReasonCode::accountRequired);
    EXPECT_EQ(codes.back(), CloudCapabilityReasonCode::unsupportedByService);
}

TEST(CapabilityReason, CodeJsonRoundTripsAndRejectsUnknownText)
{
    for (auto code : allCases<CloudCapabilityReasonCode>())
        EXPECT_EQ(decodeCloudCapabilityReasonCode(toJson(code)), code);
    // The loop shows only that both directions agree; this fixes the JSON form itself as a bare
    // string.
    EXPECT_EQ(toJson(CloudCapabilityReasonCode::touchOnly), QJsonValue(QStringLiteral("touchOnly")));
    EXPECT_THROW((void)decodeCloudCapabilityReasonCode(QJsonValue(QStringLiteral("TouchOnly"))), JSONDecodeError);
    // A number is the wrong JSON type and must throw the same error as an unknown text, not be
    // taken as an index.
    EXPECT_THROW((void)decodeCloudCapabilityReasonCode(QJsonValue(3)), JSONDecodeError);
}

TEST(CapabilityReason, EqualityAndHashCoverBothFields)
{
    const CloudCapabilityReason a{CloudCapabilityReasonCode::planRequired, QStringLiteral("plan_a")};
    const CloudCapabilityReason sameAsA{CloudCapabilityReasonCode::planRequired, QStringLiteral("plan_a")};
    const CloudCapabilityReason otherKey{CloudCapabilityReasonCode::planRequired, QStringLiteral("plan_b")};
    const CloudCapabilityReason otherCode{CloudCapabilityReasonCode::notOwned, QStringLiteral("plan_a")};
    EXPECT_EQ(a, sameAsA);
    // Equal values must hash alike under the same seed. Nothing is asked of the hashes of unequal
    // values, since a collision is allowed.
    EXPECT_EQ(qHash(a, 7), qHash(sameAsA, 7));
    EXPECT_NE(a, otherKey);
    EXPECT_NE(a, otherCode);
}

TEST(CloudCapabilityValue, CasesAreDistinctByCaseAndPayload)
{
    using Capability = CloudCapability<CloudAccountCapability>;
    const CloudCapabilityReason reason{CloudCapabilityReasonCode::accountRequired, QStringLiteral("k1")};

    // A default-constructed capability is unknown, so a part nobody filled in claims neither
    // support nor the lack of it.
    EXPECT_EQ(Capability(), Capability::unknown());
    EXPECT_NE(Capability::unknown(), Capability::unavailable(reason));
    EXPECT_NE(Capability::unavailable(reason),
              Capability::unavailable({CloudCapabilityReasonCode::accountRequired, QStringLiteral("k2")}));
    // Both are supported and differ only in the payload's flag, so comparing the state alone would
    // wrongly call them equal.
    EXPECT_NE(Capability::supported({1, true}), Capability::supported({1, false}));
    EXPECT_EQ(Capability::supported({1, true}), Capability::supported({1, true}));

    const auto no = Capability::unavailable(reason);
    EXPECT_TRUE(no.isUnavailable());
    EXPECT_EQ(no.reason(), reason);
    // Each accessor answers only for its own state: value() is null here, and reason() is empty
    // for an unknown capability.
    EXPECT_EQ(no.value(), nullptr);
    EXPECT_FALSE(Capability::unknown().reason().has_value());
    EXPECT_EQ(Capability::supported({2, false}).value()->maximumAccounts, 2);
}

TEST(CapabilityDetails, SetsCompareAsSetsAndAbsentSlotsDifferFromZero)
{
    CloudCatalogCapability first;
    first.filters.insert(CloudCatalogFilterCapability::owned);
    first.filters.insert(CloudCatalogFilterCapability::ads);
    CloudCatalogCapability second;
    second.filters.insert(CloudCatalogFilterCapability::ads);
    second.filters.insert(CloudCatalogFilterCapability::owned);
    // Both sets hold ads and owned but were filled in opposite order, which must not count.
    EXPECT_EQ(first, second);

    CloudInputCapability noLimit;
    CloudInputCapability zero;
    // An unset maximum gives no number, while 0 is a stated number; equality must keep the two
    // apart.
    zero.maximumControllerSlots = 0;
    EXPECT_NE(noLimit, zero);
}

TEST(GFNCapabilityAdapter, StatesTheFixedRecord)
{
    const GFNCapabilityAdapter adapter;
    EXPECT_EQ(adapter.provider(), CloudGamingProvider::riRodavNow);
    const auto record = adapter.capabilities();
    EXPECT_EQ(record.provider, CloudGamingProvider::riRodavNow);
    // A second adapter gives an equal record, so the answer does not hang on one instance.
    EXPECT_EQ(record, GFNCapabilityAdapter().capabilities());

    EXPECT_TRUE(record.availability.isSupported());
    EXPECT_EQ(*record.account.value(), (CloudAccountCapability{1, true}));

    // This reference and the ones below point into record, which must stay alive while they are
    // used.
    const auto &catalog = *record.catalog.value();
    using Filter = CloudCatalogFilterCapability;
    EXPECT_EQ(catalog.filters, (CloudOptionSet<Filter>{Filter::favorite, Filter::genre, Filter::owned, Filter::playable}));
    EXPECT_FALSE(catalog.keepsUnavailableTitlesVisible);
    EXPECT_TRUE(catalog.reasonedPlayability && catalog.supportsExplicitRefresh && catalog.supportsFavorites
                && catalog.supportsRecentlyPlayed);

    const auto &stream = *record.streamOptions.value();
    EXPECT_EQ(stream.qualityControls.size(), 5u);
    EXPECT_EQ(stream.audioControls.size(), 4u);
    EXPECT_EQ(stream.hdrControls.size(), 3u);
    EXPECT_TRUE(stream.supportsServiceConfirmedRegions);

    const auto &input = *record.input.value();
    EXPECT_FALSE(input.devices.contains(CloudInputDeviceKind::touch));
    EXPECT_EQ(input.devices.size(), 4u);
    EXPECT_FALSE(input.controllerFeatures.contains(CloudControllerFeature::share));
    EXPECT_EQ(input.controllerFeatures.size(), 4u);
    EXPECT_EQ(input.maximumControllerSlots, 4);

    EXPECT_EQ(*record.microphone.value(), (CloudMicrophoneCapability{false, true, true}));
    // The policy's doubles are compared exactly, which works because 30.0 and 1.0 have exact
    // binary forms.
    EXPECT_EQ(*record.session.value(), (CloudSessionCapability{true, true, CloudReconnectPolicy{3, 30.0, 1.0}}));
    EXPECT_EQ(*record.diagnostics.value(), (CloudDiagnosticsCapability{false, true, true}));
}

} // namespace
} // namespace veltrana
