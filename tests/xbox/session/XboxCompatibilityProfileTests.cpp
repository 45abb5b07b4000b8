/*
 * Checks which compatibility profiles are accepted, what the built-in one holds, and the small
 * look-ups for data channels. A table of mutations drives the rules: each row alters a copy of the
 * default profile, and the parameterised test expects it either to be returned unchanged by
 * validated or to be refused by validate. The default has to pass for that to mean anything. The
 * plain tests hold its values in place, partly as exact figures and partly as relations between
 * its fields.
 */
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace veltrana::xbox {
namespace {

using Profile = XboxCloudCompatibilityProfile;
using Kind = XboxCloudDataChannelKind;

// One row of the rule table: a change to a valid profile and the verdict expected. To see one rule
// at work, the change has to leave the other rules satisfied.
struct Mutation
{
    // Becomes part of the gtest test name, so it has to be unique and made of letters, digits and
    // underscores: lifetime29_9 stands for 29.9.
    const char *name;
    std::function<void(Profile &)> change;
    bool accepted;
};

// gtest finds this by its name and the parameter's type. Without it a failing row would be printed
// as raw bytes, since std::function has no printed form.
void PrintTo(const Mutation &mutation, std::ostream *out)
{
    *out << mutation.name;
}

QUrl url(const char *text)
{
    return QUrl(QString::fromLatin1(text));
}

// The user-token endpoint, its host padded with labels until the whole URL is `bytes` long.
QUrl userAuthOfLength(qsizetype bytes)
{
    const QString base = QStringLiteral("https://");
    const QString suffix = QStringLiteral(".user.auth.xboxlive.com/user/authenticate");
    // One long label would break the host rules of QUrl, so pad with 60-byte labels.
    QString host;
    // For 2048 bytes the scheme takes 8 and the suffix 41, which leaves 1999 for the host: 33
    // turns of 60 and one of 19. For 2049 the last turn adds 20.
    qsizetype room = bytes - base.size() - suffix.size();
    while (room > 0) {
        const qsizetype label = std::min<qsizetype>(room, 60);
        if (!host.isEmpty())
            host += QLatin1Char('.');
        // After the first label the dot just appended counts as one of the label's bytes, so 59
        // letters follow it and the turn still adds 60. In the first turn the host is empty and
        // gets the full 60.
        host += QString(label - (host.isEmpty() ? 0 : 1), QLatin1Char('a'));
        room = bytes - base.size() - suffix.size() - host.size();
    }
    const QUrl result(base + host + suffix);
    // Guards the helper itself: if QUrl refused or rewrote the long host, the length would differ,
    // and the two boundary rows would no longer test the limit.
    EXPECT_EQ(result.toString(QUrl::FullyEncoded).size(), bytes);
    return result;
}

class ProfileRuleTest : public ::testing::TestWithParam<Mutation>
{
};

// Starts each row from a new default profile. Accepted rows go through validated, whose result
// must equal the input, so a validator that tidied a value, say by dropping a trailing slash,
// would fail; refused rows need the profile's own error type.
TEST_P(ProfileRuleTest, EachRuleDecidesAlone)
{
    Profile profile = Profile::makeDefault();
    GetParam().change(profile);
    if (GetParam().accepted) {
        EXPECT_EQ(Profile::validated(profile), profile) << "values are stored exactly as given";
    } else {
        EXPECT_THROW(Profile::validate(profile), XboxCloudCompatibilityProfileError);
    }
}

// The numbers group the rows by rule. Some limits come as pairs, such as 2048 and 2049 bytes or 32
// and 33 offerings. The default has four preferred offerings, so preferred33 adds 29 and
// preferred32 adds 28. defaultNotPreferred also resets contentAccessOfferingIDs, or the removed
// offering would break rule 12 as well. evilxboxlive.com ends in the right letters but lacks the
// dot before them. Some accepted rows fix a lenient result in place: a double dot in the host and
// a double slash in the path pass, while a leading dot or slash does not.
const Mutation mutations[] = {
    // 1
    {"version0", [](Profile &p) { p.version = 0; }, false},
    // 2
    {"offeringPort443", [](Profile &p) { p.offeringServiceBaseURL = url("https://play.gssv.xboxlive.com:443"); }, false},
    {"offeringQuery", [](Profile &p) { p.offeringServiceBaseURL = url("https://play.gssv.xboxlive.com/?a=1"); }, false},
    {"offeringFragment", [](Profile &p) { p.offeringServiceBaseURL = url("https://play.gssv.xboxlive.com/#x"); }, false},
    {"offeringHttp", [](Profile &p) { p.offeringServiceBaseURL = url("http://play.gssv.xboxlive.com"); }, false},
    {"offeringUser", [](Profile &p) { p.offeringServiceBaseURL = url("https://me@play.gssv.xboxlive.com"); }, false},
    {"urlOf2048Bytes", [](Profile &p) { p.userAuthenticationEndpoint = userAuthOfLength(2048); }, true},
    {"urlOf2049Bytes", [](Profile &p) { p.userAuthenticationEndpoint = userAuthOfLength(2049); }, false},
    {"xstsPort", [](Profile &p) { p.xstsAuthorizationEndpoint = url("https://xsts.auth.xboxlive.com:8443/xsts/authorize"); }, false},
    // 3
    {"offeringOtherDomain", [](Profile &p) { p.offeringServiceBaseURL = url("https://play.gssv.example.com"); }, false},
    {"offeringDomainWithoutDot", [](Profile &p) { p.offeringServiceBaseURL = url("https://evilxboxlive.com"); }, false},
    {"gamePassSubdomain", [](Profile &p) { p.gamePassCatalogProductsURL = url("https://eu.catalog.gamepass.com/v3/products"); }, true},
    {"displayCatalogSubdomain", [](Profile &p) { p.displayCatalogProductsURL = url("https://eu.displaycatalog.mp.microsoft.com/v7.0/products"); }, false},
    {"networkTargetOtherDomain", [](Profile &p) { p.defaultNetworkTestTargetURL = url("https://example.com"); }, false},
    // 4
    {"offeringSlashPath", [](Profile &p) { p.offeringServiceBaseURL = url("https://play.gssv.xboxlive.com/"); }, true},
    {"offeringLongerPath", [](Profile &p) { p.offeringServiceBaseURL = url("https://play.gssv.xboxlive.com/v1"); }, false},
    {"fresnoPath", [](Profile &p) { p.fresnoCatalogURL = url("https://catalog.gamepass.com/sigls/v2"); }, false},
    {"xstsPathCase", [](Profile &p) { p.xstsAuthorizationEndpoint = url("https://xsts.auth.xboxlive.com/XSTS/authorize"); }, false},
    // 5
    {"hostLabel31", [](Profile &p) { p.contentAccessServiceHost = QString(31, QLatin1Char('a')) + QStringLiteral(".xboxservices.com"); }, false},
    {"hostLabel30", [](Profile &p) { p.contentAccessServiceHost = QString(30, QLatin1Char('a')) + QStringLiteral(".xboxservices.com"); }, true},
    {"hostHyphen", [](Profile &p) { p.contentAccessServiceHost = QStringLiteral("content-access.xboxservices.com"); }, false},
    {"hostDoubleDot", [](Profile &p) { p.contentAccessServiceHost = QStringLiteral("content..xboxservices.com"); }, true},
    {"hostLeadingDot", [](Profile &p) { p.contentAccessServiceHost = QStringLiteral(".xboxservices.com"); }, false},
    {"hostUpperCaseDomain", [](Profile &p) { p.contentAccessServiceHost = QStringLiteral("content.XBOXSERVICES.com"); }, false},
    // 6
    {"createPathLeadingSlash", [](Profile &p) { p.cloudSessionCreatePath = QStringLiteral("/v5/sessions/cloud/play"); }, false},
    {"createPathDotDot", [](Profile &p) { p.cloudSessionCreatePath = QStringLiteral("v5/../play"); }, false},
    {"createPathDoubleSlash", [](Profile &p) { p.cloudSessionCreatePath = QStringLiteral("v5//sessions/cloud/play"); }, true},
    // 7
    {"platformContextSpace", [](Profile &p) { p.fresnoPlatformContext = QStringLiteral("Cloud: X"); }, false},
    // 8
    {"railIDBraces", [](Profile &p) { p.fresnoStreamWithAdsRailID = QLatin1Char('{') + p.fresnoStreamWithAdsRailID + QLatin1Char('}'); }, false},
    // 9
    {"fresnoLowerCase", [](Profile &p) { p.fresnoSupportedSubscriptionProductIDs.insert(QStringLiteral("gpabc")); }, false},
    {"fresnoEmpty", [](Profile &p) { p.fresnoSupportedSubscriptionProductIDs.clear(); }, false},
    // 10
    {"preferred33", [](Profile &p) { for (int i = 0; p.preferredOfferingIDs.size() < 33; ++i) p.preferredOfferingIDs << QStringLiteral("extra%1").arg(i); }, false},
    {"preferred32", [](Profile &p) { for (int i = 0; p.preferredOfferingIDs.size() < 32; ++i) p.preferredOfferingIDs << QStringLiteral("extra%1").arg(i); }, true},
    {"preferredDuplicate", [](Profile &p) { p.preferredOfferingIDs << p.preferredOfferingIDs.first(); }, false},
    {"preferred31Characters", [](Profile &p) { p.preferredOfferingIDs << QString(31, QLatin1Char('a')); }, false},
    // 11
    {"defaultNotPreferred", [](Profile &p) { p.preferredOfferingIDs.removeFirst(); p.contentAccessOfferingIDs = {QStringLiteral("xcloudgame")}; }, false},
    // 12
    {"contentAccessNotPreferred", [](Profile &p) { p.contentAccessOfferingIDs.insert(QStringLiteral("other")); }, false},
    {"contentAccessEmpty", [](Profile &p) { p.contentAccessOfferingIDs.clear(); }, false},
    // 13
    {"defaultNotTrafficManaged", [](Profile &p) { p.azureTrafficManagerOfferingIDs.remove(p.defaultConsumerOfferingID); }, false},
    {"trafficManagerHyphen", [](Profile &p) { p.azureTrafficManagerOfferingIDs.insert(QStringLiteral("a-b")); }, false},
    // 14
    {"appNameControl", [](Profile &p) { p.gamePassCatalogCallingAppName += QChar(0x200B); }, false},
    {"appVersion65", [](Profile &p) { p.contentAccessCallingAppVersion = QString(65, QLatin1Char('1')); }, false},
    {"appName128", [](Profile &p) { p.contentAccessCallingAppName = QString(128, QLatin1Char('a')); }, true},
    // 15-17
    {"appTypeCase", [](Profile &p) { p.streamingClientAppType = QStringLiteral("Browser"); }, false},
    {"sdkVersionEmpty", [](Profile &p) { p.streamingClientSDKVersion.clear(); }, false},
    {"platformType", [](Profile &p) { p.streamingPlatformType = QStringLiteral("desktop"); }, false},
    {"sdkType", [](Profile &p) { p.streamingSDKType = QStringLiteral("native"); }, false},
    // 18
    {"lifetime29_9", [](Profile &p) { p.minimumGSSessionLifetime = 29.9; }, false},
    {"lifetime30", [](Profile &p) { p.minimumGSSessionLifetime = 30; }, true},
    {"lifetimeInfinite", [](Profile &p) { p.minimumGSSessionLifetime = std::numeric_limits<double>::infinity(); }, false},
    // 19
    {"slots0", [](Profile &p) { p.maximumControllerSlots = 0; }, false},
    {"slots5", [](Profile &p) { p.maximumControllerSlots = 5; }, false},
    // 20
    {"rangeMinZero", [](Profile &p) { p.signalingConfiguration.chat.minVersion = 0; }, false},
    {"rangeInverted", [](Profile &p) { p.signalingConfiguration.control = {3, 2}; }, false},
    // 21
    {"onlyInputChannels", [](Profile &p) { std::erase_if(p.dataChannelDescriptors, [](const auto &d) { return d.kind == Kind::chat || d.kind == Kind::control || d.kind == Kind::message; }); }, true},
    {"noUnreliableInput", [](Profile &p) { std::erase_if(p.dataChannelDescriptors, [](const auto &d) { return d.kind == Kind::unreliableInput; }); }, false},
    {"sameLabelTwice", [](Profile &p) { p.dataChannelDescriptors[1].label = p.dataChannelDescriptors[0].label; }, false},
    {"sameKindTwice", [](Profile &p) { p.dataChannelDescriptors[1].kind = p.dataChannelDescriptors[0].kind; }, false},
    {"noChannels", [](Profile &p) { p.dataChannelDescriptors.clear(); }, false},
    // 22
    {"tierKeyLowerCase", [](Profile &p) { p.membershipTierByProductID.insert(QStringLiteral("gpx"), XboxMembershipTier::premium); }, false},
    {"tiersEmpty", [](Profile &p) { p.membershipTierByProductID.clear(); }, false},
};

// The names come from the rows; gtest refuses to run with two equal ones, so a copied row needs a
// new name.
INSTANTIATE_TEST_SUITE_P(Rules, ProfileRuleTest, ::testing::ValuesIn(mutations),
                         [](const auto &info) { return std::string(info.param.name); });

// Holds the built-in profile to its relations as well as its figures, so a changed offering or URL
// has to be changed in the fields that depend on it too.
TEST(ProfileTest, BuiltInValuesHaveTheirDocumentedShapes)
{
    const Profile &profile = Profile::production();
    EXPECT_EQ(&profile, &Profile::production());
    EXPECT_EQ(profile, Profile::makeDefault());
    EXPECT_EQ(Profile::defaultOfferingID(), profile.defaultConsumerOfferingID);
    EXPECT_EQ(profile.defaultConsumerOfferingID, profile.preferredOfferingIDs.first());
    EXPECT_EQ(profile.defaultNetworkTestTargetURL, profile.offeringServiceBaseURL);
    EXPECT_EQ(profile.fresnoPlatformContext, QStringLiteral("Cloud:") + profile.defaultConsumerOfferingID.toUpper());
    EXPECT_EQ(profile.fresnoPlatformContext.size(), 13);
    QList<qsizetype> lengths;
    for (const QString &id : profile.preferredOfferingIDs)
        lengths << id.size();
    // Lengths in order, 7, 11, 4 and 10, pin the number and the sequence of the offerings. The
    // checks below rely on those positions, by index 0, 2 and 3.
    EXPECT_EQ(lengths, (QList<qsizetype>{7, 11, 4, 10}));
    EXPECT_EQ(profile.contentAccessOfferingIDs, (QSet{profile.preferredOfferingIDs[0], profile.preferredOfferingIDs[3]}));
    EXPECT_EQ(profile.azureTrafficManagerOfferingIDs.size(), 4);
    // The third offering is outside this set of four. With at most three preferred ones in it, at
    // least one member is not a preferred offering.
    EXPECT_FALSE(profile.azureTrafficManagerOfferingIDs.contains(profile.preferredOfferingIDs[2]));
    // Three of the four tiers' products are in the catalog's list, which holds one of its own.
    int shared = 0;
    for (auto it = profile.membershipTierByProductID.cbegin(); it != profile.membershipTierByProductID.cend(); ++it)
        shared += profile.fresnoSupportedSubscriptionProductIDs.contains(it.key()) ? 1 : 0;
    EXPECT_EQ(shared, 3);
    EXPECT_EQ(profile.dataChannelDescriptors, XboxCloudDataChannelDescriptor::standardChannels());
    EXPECT_EQ(profile.signalingConfiguration, XboxCloudSDPConfiguration::standard());
}

// A label and a raw value are two spellings of one kind, reliableinput against reliableInput, and
// each look-up takes its own and returns nothing for the other's. Case is thus significant on both
// sides.
TEST(DataChannelTableTest, LabelsAndRawValuesAreExactAndLimitsBoundInput)
{
    EXPECT_EQ(dataChannelKindFromLabel(QStringLiteral("reliableinput")), Kind::reliableInput);
    EXPECT_EQ(dataChannelKindFromLabel(QStringLiteral("reliableInput")), std::nullopt);
    EXPECT_EQ(dataChannelKindFromRawValue(QStringLiteral("reliableinput")), std::nullopt);
    EXPECT_EQ(dataChannelKindFromRawValue(QStringLiteral("unreliableInput")), Kind::unreliableInput);
    EXPECT_EQ(maximumInboundMessageBytes(Kind::input), 4096);
    EXPECT_EQ(maximumInboundMessageBytes(Kind::chat), 262144);
    // A vector comparison, so the order counts: unreliable input comes first, and the reliable
    // channel is required beside it.
    EXPECT_EQ(XboxCloudInputTransportMode::unreliable(9, 10).requiredChannels(),
              (std::vector{Kind::unreliableInput, Kind::reliableInput}));
    EXPECT_EQ(XboxCloudWebRTCTransportError::unsupportedInputVersion(11).text(),
              QStringLiteral("Xbox Cloud selected unsupported input protocol version 11."));
}

} // namespace
} // namespace veltrana::xbox
