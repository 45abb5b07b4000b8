/*
 * Supplies the GraphQL texts for browsing, searching, app details, availability and ownership
 * changes; sending them is left to the caller. The constant documents are built on first use and
 * then shared, and browse derives smaller ones by cutting phrases out of a copy. Those cuts are
 * plain text matches, so a change of spacing or field order in a document can silently turn a cut
 * into no change at all.
 */
#include "VeltranaPhone/gfn/catalog/CatalogQueries.h"

namespace veltrana::catalogquery {

namespace {

// Each of the six variables is declared non-null, so a request must carry them all, the cursor
// included even for the first page. Adjacent literals are joined without a separator, which is why
// the pieces end in a space.
const QString &browseDocument()
{
    static const QString text = QStringLiteral(
        "query GetFilterBrowseResults($vpcId: String!, $locale: String!, $sortString: String!, $fetchCount: Int!, "
        "$cursor: String!, $filters: AppFilterFields!) { apps(vpcId: $vpcId, language: $locale, orderBy: $sortString, "
        "first: $fetchCount, after: $cursor, filters: $filters) { numberReturned pageInfo { hasNextPage endCursor "
        "totalCount } items { id title genres supportedControls images { GAME_BOX_ART TV_BANNER HERO_IMAGE } variants { "
        "id appStore subscriptions supportedControls minimumSizeInBytes cloudSaveSupported gfn { status library { "
        "status selected installed playStatus } features { __typename ... on GfnSubscriptionFeatureInterface { key } "
        "... on GfnSubscriptionFeatureValue { value } ... on GfnSubscriptionFeatureValueList { values } } } } gfn { "
        "playabilityState minimumMembershipTierLabel playType } } } }");
    return text;
}

// Adds $searchString to the browse variables. The selected fields are word for word those of
// browseDocument and must stay so, since browse applies the same cuts to both.
const QString &searchDocument()
{
    static const QString text = QStringLiteral(
        "query GetSearchFilterResults($vpcId: String!, $locale: String!, $sortString: String!, $fetchCount: Int!, "
        "$cursor: String!, $searchString: String!, $filters: AppFilterFields!) { apps(vpcId: $vpcId, language: $locale, "
        "orderBy: $sortString, first: $fetchCount, after: $cursor, searchQuery: $searchString, filters: $filters) { "
        "numberReturned pageInfo { hasNextPage endCursor totalCount } items { id title genres supportedControls images { "
        "GAME_BOX_ART TV_BANNER HERO_IMAGE } variants { id appStore subscriptions supportedControls minimumSizeInBytes "
        "cloudSaveSupported gfn { status library { status selected installed playStatus } features { __typename ... on "
        "GfnSubscriptionFeatureInterface { key } ... on GfnSubscriptionFeatureValue { value } ... on "
        "GfnSubscriptionFeatureValueList { values } } } } gfn { playabilityState minimumMembershipTierLabel playType } "
        "} } }");
    return text;
}

// The copy is needed because replace edits in place and the document is shared.
QString withoutGenres(const QString &document)
{
    return QString(document).replace(QStringLiteral("id title genres"), QStringLiteral("id title"));
}

} // namespace

QString browse(bool search, const BrowseQueryForm &form)
{
    // Derived once from the constant documents.
    static const QString browseWithoutGenres = withoutGenres(browseDocument());
    static const QString searchWithoutGenres = withoutGenres(searchDocument());
    QString text = form.includeGenres ? (search ? searchDocument() : browseDocument())
                                      : (search ? searchWithoutGenres : browseWithoutGenres);
    // Matching from appStore on removes the field with its space and keeps its neighbour:
    // "appStore subscriptions supportedControls" becomes "appStore supportedControls".
    if (!form.includeSubscriptions)
        text.replace(QStringLiteral("appStore subscriptions"), QStringLiteral("appStore"));
    // These fields sit in three places: the variant, its library record and the item's own gfn
    // block. Each phrase takes its leading space along, so the words left behind stay one space
    // apart.
    if (!form.includeInstallToPlay) {
        text.remove(QStringLiteral(" minimumSizeInBytes cloudSaveSupported"));
        text.remove(QStringLiteral(" installed playStatus"));
        text.remove(QStringLiteral(" playType"));
    }
    return text;
}

// Asks by identifiers instead of by page, so it has no cursor or pageInfo. Of the texts here, only
// this one requests storeUrl.
const QString &appDetails()
{
    static const QString text = QStringLiteral(
        "query GetAppDataQueryForAppId($vpcId: String!, $locale: String!, $appIds: [String]!) { apps(vpcId: $vpcId, "
        "language: $locale, appIds: $appIds) { items { id title variants { id appStore minimumSizeInBytes "
        "cloudSaveSupported storeUrl gfn { status library { status selected installed playStatus } } } gfn { "
        "playabilityState minimumMembershipTierLabel playType } } } }");
    return text;
}

// Shares its operation name with appDetails, so the name alone does not tell the two requests
// apart. The inline fragments select by type: both patching kinds give an end time, maintenance
// only its subType.
const QString &availability()
{
    static const QString text = QStringLiteral(
        "query GetAppDataQueryForAppId($vpcId: String!, $locale: String!, $appIds: [String]!) { apps(vpcId: $vpcId, "
        "language: $locale, appIds: $appIds) { items { id variants { id gfn { status stateDetails { ... on "
        "VariantGfnAutoPatchingMetadata { subType endTime } ... on VariantGfnManualPatchingMetadata { subType endTime } "
        "... on VariantGfnMaintenanceMetadata { subType } } } } } } }");
    return text;
}

// The variant's identifier travels as the $cmsId variable and is not pasted in, so just two texts
// are possible. With owned false, the operation RemoveOwnedVariant calls the field
// removeOwnedVariant; the two names differ in the case of their first letter.
QString ownership(bool owned)
{
    const QString operation = owned ? QStringLiteral("AddOwnedVariant") : QStringLiteral("RemoveOwnedVariant");
    const QString field = owned ? QStringLiteral("addOwnedVariant") : QStringLiteral("removeOwnedVariant");
    return QStringLiteral("mutation ") + operation + QStringLiteral("($cmsId: String!, $locale: String!) { ") + field
        + QStringLiteral("(language: $locale, variantId: $cmsId) { app { id } } }");
}

} // namespace veltrana::catalogquery
