/*
 * Checks and builds the set of service constants (URLs, hosts, offering identifiers, stream
 * limits) that the Xbox clients share. Small predicates in the unnamed namespace feed `require`,
 * and `validate` runs them as numbered rules in order, throwing at the first that fails.
 * `makeDefault` fills in the built-in values and sends them through `validated`; `production` does
 * that once per process and keeps the result. An edit to a built-in value must therefore still
 * satisfy the rules, or the first call to `production` stops the process. No rule covers
 * `contentAccessServicePort`.
 */
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"

#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/session/XboxServiceRules.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace veltrana::xbox {

namespace {

void require(bool condition)
{
    if (!condition)
        throw XboxCloudCompatibilityProfileError();
}

// QUrl reports port -1 only when none is written, which is how an explicit 443 is told apart from
// the default. The length is taken from the fully encoded text, so a non-ASCII path character
// counts as its percent-encoded bytes.
bool isServiceURL(const QUrl &url)
{
    // Looked at as given: an explicit port (even 443), a query or a fragment is refused.
    return url.isValid() && utf8Length(url.toString(QUrl::FullyEncoded)) <= 2048
           && url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty() && url.userName().isEmpty()
           && url.password().isEmpty() && url.port() == -1 && !url.hasQuery() && !url.hasFragment();
}

bool isRootPath(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    return path.isEmpty() || path == QLatin1String("/");
}

// The limit is in UTF-8 bytes, not characters. The callers here all keep the default of 30.
bool isIdentifier(const QString &text, qsizetype maximumBytes = 30)
{
    const qsizetype bytes = utf8Length(text);
    return bytes >= 1 && bytes <= maximumBytes && isAlphanumericText(text);
}

// Lower-case letters are refused rather than folded, because the identifiers are compared as exact
// keys: "GPULTIMATE01" passes and "gpultimate01" does not.
bool isProductID(const QString &text)
{
    const qsizetype bytes = utf8Length(text);
    if (bytes < 1 || bytes > 128 || text != text.toUpper())
        return false;
    // Letters and digits are judged by Unicode class, scalar by scalar, so a hyphen or a space
    // fails while a non-ASCII letter can pass.
    return allScalars(text, [](char32_t scalar) { return QChar::isLetterOrNumber(scalar); });
}

bool isHostName(const QString &host)
{
    const qsizetype bytes = utf8Length(host);
    if (bytes < 1 || bytes > 253 || host.startsWith(QLatin1Char('.')) || host.endsWith(QLatin1Char('.')))
        return false;
    // Each label has its own limit of 30 bytes besides the 253 for the whole host.
    for (const QString &label : host.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const qsizetype labelBytes = utf8Length(label);
        if (labelBytes < 1 || labelBytes > 30 || !isAlphanumericText(label))
            return false;
    }
    // As given, not lower-cased.
    return host == domains::xboxServices || host.endsWith(QLatin1Char('.') + domains::xboxServices);
}

// The path is relative: it must not start with a slash, and ".." is refused so that it cannot
// climb out of its base. "v5/sessions/cloud/play" has 22 bytes and four segments, each checked as
// an identifier.
bool isCreatePath(const QString &path)
{
    const qsizetype bytes = utf8Length(path);
    if (bytes < 1 || bytes > 256 || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("..")))
        return false;
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!isIdentifier(segment))
            return false;
    return true;
}

// The two bounds may be equal, which allows exactly one version. The upper bound needs no check
// against 1, since it is at least the lower one.
bool isValidRange(const XboxCloudSDPConfiguration::VersionRange &range)
{
    return range.minVersion >= 1 && range.maxVersion >= range.minVersion;
}

} // namespace

// Later rules lean on earlier ones. Rule 4 compares only paths because rules 2 and 3 have settled
// scheme, port and domain, and rule 12 needs no size limit because it accepts only members of the
// list that rule 10 caps at 32. In rule 18 the finiteness test is what keeps infinity out, as
// infinity would pass the comparison with 30.
void XboxCloudCompatibilityProfile::validate(const XboxCloudCompatibilityProfile &p)
{
    // 1
    require(p.version >= 1);
    // 2
    for (const QUrl *url : {&p.offeringServiceBaseURL, &p.gamePassCatalogProductsURL, &p.fresnoCatalogURL,
                            &p.displayCatalogProductsURL, &p.defaultNetworkTestTargetURL,
                            &p.userAuthenticationEndpoint, &p.xstsAuthorizationEndpoint})
        require(isServiceURL(*url));
    // 3
    require(isURLWithinDomain(p.offeringServiceBaseURL, domains::xboxLive));
    require(isURLWithinDomain(p.gamePassCatalogProductsURL, domains::gamePassCatalog));
    require(isURLWithinDomain(p.fresnoCatalogURL, domains::gamePassCatalog));
    // This one must equal a single host, so a subdomain of it is refused; the lower-casing makes
    // the comparison ignore case.
    require(p.displayCatalogProductsURL.host().toLower() == domains::displayCatalogHost);
    require(isURLWithinDomain(p.defaultNetworkTestTargetURL, domains::xboxLive));
    require(isURLWithinDomain(p.userAuthenticationEndpoint, domains::xboxLive));
    require(isURLWithinDomain(p.xstsAuthorizationEndpoint, domains::xboxLive));
    // 4
    require(isRootPath(p.offeringServiceBaseURL));
    // Fixed paths are matched exactly in encoded form, so even a trailing slash fails.
    require(p.gamePassCatalogProductsURL.path(QUrl::FullyEncoded) == QLatin1String("/v3/products"));
    require(p.fresnoCatalogURL.path(QUrl::FullyEncoded) == QLatin1String("/sigls/v3"));
    require(p.displayCatalogProductsURL.path(QUrl::FullyEncoded) == QLatin1String("/v7.0/products"));
    require(isRootPath(p.defaultNetworkTestTargetURL));
    require(p.userAuthenticationEndpoint.path(QUrl::FullyEncoded) == QLatin1String("/user/authenticate"));
    require(p.xstsAuthorizationEndpoint.path(QUrl::FullyEncoded) == QLatin1String("/xsts/authorize"));
    // 5
    require(isHostName(p.contentAccessServiceHost));
    // 6
    require(isCreatePath(p.cloudSessionCreatePath));
    // 7
    {
        const qsizetype bytes = utf8Length(p.fresnoPlatformContext);
        // The extra characters matter: the built-in value "Cloud:XCLOUDX" contains a colon and
        // would fail a purely alphanumeric test.
        require(bytes >= 1 && bytes <= 128 && isAlphanumericOr(p.fresnoPlatformContext, u"-._:"));
    }
    // 8
    require(isHyphenatedUUID(p.fresnoStreamWithAdsRailID));
    // 9
    require(!p.fresnoSupportedSubscriptionProductIDs.isEmpty() && p.fresnoSupportedSubscriptionProductIDs.size() <= 128);
    for (const QString &id : p.fresnoSupportedSubscriptionProductIDs)
        require(isProductID(id));
    // 10
    require(!p.preferredOfferingIDs.isEmpty() && p.preferredOfferingIDs.size() <= 32);
    // A repeated entry shrinks the set: {"beta", "beta"} gives 1 against a list size of 2 and is
    // refused. The comparison is case-sensitive, so "beta" and "Beta" count as two.
    require(QSet<QString>(p.preferredOfferingIDs.begin(), p.preferredOfferingIDs.end()).size()
            == p.preferredOfferingIDs.size());
    for (const QString &id : p.preferredOfferingIDs)
        require(isIdentifier(id));
    // 11
    require(p.preferredOfferingIDs.contains(p.defaultConsumerOfferingID));
    // 12
    require(!p.contentAccessOfferingIDs.isEmpty());
    for (const QString &id : p.contentAccessOfferingIDs)
        require(p.preferredOfferingIDs.contains(id) && isIdentifier(id));
    // 13
    require(!p.azureTrafficManagerOfferingIDs.isEmpty() && p.azureTrafficManagerOfferingIDs.size() <= 32);
    // Unlike the content-access offerings, these need not be preferred ones: the built-in
    // "xcloudtvapp" appears only here. That is why this set has its own size limit and identifier
    // check.
    for (const QString &id : p.azureTrafficManagerOfferingIDs)
        require(isIdentifier(id));
    require(p.azureTrafficManagerOfferingIDs.contains(p.defaultConsumerOfferingID));
    // 14
    require(isValidBoundedText(p.gamePassCatalogCallingAppName, 128) && isValidBoundedText(p.contentAccessCallingAppName, 128));
    require(isValidBoundedText(p.gamePassCatalogCallingAppVersion, 64)
            && isValidBoundedText(p.contentAccessCallingAppVersion, 64));
    // 15
    require(p.streamingClientAppType == QLatin1String("browser"));
    // 16
    require(isValidBoundedText(p.streamingClientAppVersion, 64) && isValidBoundedText(p.streamingClientSDKVersion, 64));
    // 17
    require(p.streamingPlatformType == QLatin1String("smarttv") && p.streamingSDKType == QLatin1String("web"));
    // 18
    require(std::isfinite(p.minimumGSSessionLifetime) && p.minimumGSSessionLifetime >= 30);
    // 19
    require(p.maximumControllerSlots >= 1 && p.maximumControllerSlots <= 4);
    // 20
    const auto &s = p.signalingConfiguration;
    for (const auto *range : {&s.chatStream, &s.control, &s.input, &s.unreliableinput, &s.reliableinput, &s.message, &s.chat})
        require(isValidRange(*range));
    // 21
    require(!p.dataChannelDescriptors.empty());
    QSet<int> kinds;
    QSet<QString> labels;
    for (const auto &descriptor : p.dataChannelDescriptors) {
        // Neither a kind nor a label may occur twice, so either one picks out a single descriptor.
        require(!kinds.contains(int(descriptor.kind)) && !labels.contains(descriptor.label));
        kinds.insert(int(descriptor.kind));
        labels.insert(descriptor.label);
    }
    // All three input kinds must be present, so that the channels named by
    // `XboxCloudInputTransportMode::requiredChannels` exist for the legacy mode as well as for the
    // reliable and unreliable pair.
    for (const auto kind : {XboxCloudDataChannelKind::input, XboxCloudDataChannelKind::reliableInput,
                            XboxCloudDataChannelKind::unreliableInput})
        require(kinds.contains(int(kind)));
    // 22
    require(!p.membershipTierByProductID.isEmpty());
    // Only the keys are checked. The map need not match the supported subscription products: in
    // the built-in values "GPPCGAMEPASS" has a tier without being listed there, and "GPSTREAMADS1"
    // is listed without having a tier.
    for (auto it = p.membershipTierByProductID.cbegin(); it != p.membershipTierByProductID.cend(); ++it)
        require(isProductID(it.key()));
}

XboxCloudCompatibilityProfile XboxCloudCompatibilityProfile::validated(XboxCloudCompatibilityProfile profile)
{
    // The check runs before the return, so a caller never receives a refused profile.
    validate(profile);
    return profile;
}

XboxCloudCompatibilityProfile XboxCloudCompatibilityProfile::makeDefault()
{
    // Strict parsing stops QUrl from repairing a mistyped literal; a bad one throws the same error
    // as a failed rule.
    const auto url = [](const char *text) {
        QUrl parsed(QString::fromLatin1(text), QUrl::StrictMode);
        if (!parsed.isValid())
            throw XboxCloudCompatibilityProfileError();
        return parsed;
    };
    // Configuration: the offering identifiers, GUID and store products come from the service's
    // registration of this client.
    const QString defaultOffering = QStringLiteral("xcloudx");
    XboxCloudCompatibilityProfile p;
    p.version = 1;
    p.offeringServiceBaseURL = url("https://play.gssv.xboxlive.com");
    p.gamePassCatalogProductsURL = url("https://catalog.gamepass.com/v3/products");
    p.fresnoCatalogURL = url("https://catalog.gamepass.com/sigls/v3");
    p.displayCatalogProductsURL = url("https://displaycatalog.mp.microsoft.com/v7.0/products");
    // The test target reuses the offering base URL, which works because both fall under the same
    // domain and root-path rules.
    p.defaultNetworkTestTargetURL = p.offeringServiceBaseURL;
    p.contentAccessServiceHost = QStringLiteral("contentaccess.xboxservices.com");
    p.userAuthenticationEndpoint = url("https://user.auth.xboxlive.com/user/authenticate");
    p.xstsAuthorizationEndpoint = url("https://xsts.auth.xboxlive.com/xsts/authorize");
    p.cloudSessionCreatePath = QStringLiteral("v5/sessions/cloud/play");
    // The upper-casing yields "Cloud:XCLOUDX", so the context follows the default offering when
    // that changes.
    p.fresnoPlatformContext = QStringLiteral("Cloud:") + defaultOffering.toUpper();
    p.fresnoStreamWithAdsRailID = QStringLiteral("5c2a9d3e-8f41-4b7a-9e06-1d2c3b4a5f60");
    p.fresnoSupportedSubscriptionProductIDs = {QStringLiteral("GPULTIMATE01"), QStringLiteral("GPPREMIUM001"),
                                               QStringLiteral("GPESSENTIAL1"), QStringLiteral("GPSTREAMADS1")};
    p.defaultConsumerOfferingID = defaultOffering;
    // The default offering must stay in this list (rule 11), and each content-access offering
    // below must appear here too (rule 12).
    p.preferredOfferingIDs = {defaultOffering, QStringLiteral("xcloudpcapp"), QStringLiteral("beta"),
                              QStringLiteral("xcloudgame")};
    p.contentAccessOfferingIDs = {defaultOffering, QStringLiteral("xcloudgame")};
    p.azureTrafficManagerOfferingIDs = {defaultOffering, QStringLiteral("xcloudpcapp"), QStringLiteral("xcloudgame"),
                                        QStringLiteral("xcloudtvapp")};
    p.gamePassCatalogCallingAppName = QStringLiteral("Xbox Cloud Gaming Web");
    p.gamePassCatalogCallingAppVersion = QStringLiteral("29.19.17");
    p.contentAccessCallingAppName = QStringLiteral("Veltrana");
    p.contentAccessCallingAppVersion = QStringLiteral("1.0");
    // Rules 15 and 17 fix the app type, platform type and SDK type to exact strings, so changing
    // one here means changing its rule as well.
    p.streamingClientAppType = QStringLiteral("browser");
    p.streamingClientAppVersion = QStringLiteral("29.19.17");
    p.streamingClientSDKVersion = QStringLiteral("10.6.57");
    p.streamingPlatformType = QStringLiteral("smarttv");
    p.streamingSDKType = QStringLiteral("web");
    p.minimumGSSessionLifetime = 300;
    // 4 is also the highest value rule 19 accepts.
    p.maximumControllerSlots = 4;
    p.signalingConfiguration = XboxCloudSDPConfiguration::standard();
    p.dataChannelDescriptors = XboxCloudDataChannelDescriptor::standardChannels();
    p.membershipTierByProductID = {{QStringLiteral("GPULTIMATE01"), XboxMembershipTier::ultimate},
                                   {QStringLiteral("GPPREMIUM001"), XboxMembershipTier::premium},
                                   {QStringLiteral("GPESSENTIAL1"), XboxMembershipTier::essential},
                                   {QStringLiteral("GPPCGAMEPASS"), XboxMembershipTier::pcGamePass}};
    return validated(std::move(p));
}

const XboxCloudCompatibilityProfile &XboxCloudCompatibilityProfile::production()
{
    // A function-local static: C++ makes its one initialisation thread-safe.
    static const XboxCloudCompatibilityProfile profile = [] {
        // The error is caught inside the initialiser because an exception leaving it would leave
        // the static unbuilt, and the next call would try again with the same bad values.
        try {
            return makeDefault();
        } catch (const XboxCloudCompatibilityProfileError &) {
            std::fputs("The built-in Xbox compatibility profile is invalid.\n", stderr);
            std::abort();
        }
    }();
    return profile;
}

const QString &XboxCloudCompatibilityProfile::defaultOfferingID()
{
    // The first call also builds the production profile, so it can stop the process in the same
    // way.
    static const QString identifier = production().defaultConsumerOfferingID;
    return identifier;
}

} // namespace veltrana::xbox
