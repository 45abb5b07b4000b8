// Replies of the catalog service. The first byte picks the reader, the rest is the body. Browse
// pages are read by the flat reader first and by the Qt-backed kit when it refuses the text: the
// two must agree on every input, so a disagreement stops the run like a crash would.
#include "FuzzInput.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/FlatJson.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/gfn/catalog/CatalogBrowsePage.h"
#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"

#include <cstdio>
#include <cstdlib>

using namespace veltrana;

namespace {

// Success, or the failure's path and reason; the replies themselves are compared by the tests.
QString outcome(const std::function<void()> &decode)
{
    try {
        decode();
        return QStringLiteral("decoded");
    } catch (const JSONDecodeError &error) {
        return error.path() + QStringLiteral(": ") + error.reason();
    }
}

void disagree(const char *what, const QString &flat, const QString &kit)
{
    std::fprintf(stderr, "%s: flat reader %s, kit %s\n", what, qPrintable(flat), qPrintable(kit));
    std::abort();
}

void compareBrowseReaders(const QByteArray &body)
{
    if (json::FlatDocument(body).isValid() && !json::tryParseDocument(body))
        disagree("parse", QStringLiteral("accepted"), QStringLiteral("refused"));
    const QString flat = outcome([&] { (void)BrowseResponse::decode(body); });
    const QString kit =
        outcome([&] { (void)BrowseResponse::fromJson(json::parseObject(body, QStringLiteral("BrowseResponse"))); });
    if (flat != kit)
        disagree("decode", flat, kit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    const std::uint8_t choice = input.byte();
    const QByteArray body = input.rest();
    try {
        switch (choice % 6) {
        case 0: compareBrowseReaders(body); break;
        case 1: (void)readBrowsePage(body, QStringLiteral("img.cdn.example")); break;
        case 2: (void)AvailabilityResponse::decode(body); break;
        case 3: (void)OwnershipResponse::decode(body); break;
        case 4: (void)MetadataResponse::decode(body); break;
        case 5: (void)ServerInfoResponse::decode(body); break;
        }
    } catch (const Error &) {
        // A refused body is the expected outcome for most inputs.
    }
    return 0;
}
