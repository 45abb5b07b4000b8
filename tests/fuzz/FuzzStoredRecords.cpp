// What the app reads back from disk and the secure store: the three cache files, the records in
// the preferences, the stored sessions of both services.
#include "FuzzInput.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/gfn/auth/AuthSession.h"
#include "VeltranaPhone/gfn/session/ZoneLatency.h"
#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/storage/CacheEnvelopes.h"
#include "VeltranaPhone/storage/StoredRecordChecks.h"
#include "VeltranaPhone/storage/XboxCredentialForm.h"

using namespace veltrana;

// The first byte modulo 8 picks the reader and the remaining bytes are its input: a first byte of
// 10 gives 2, the metadata envelope. Changing the numbering changes what each saved corpus file
// tests.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Static, so the checks are built at the first input and serve the later ones in the same
    // process.
    static const StoredRecordChecks checks = StoredRecordChecks::defaults();
    fuzz::Reader input(data, size);
    const std::uint8_t choice = input.byte();
    const QByteArray bytes = input.rest();
    const QString locale = QStringLiteral("en_US");
    const QString scope = QStringLiteral("abc_DEF-123");
    // Throwing Error is an accepted way to reject damaged bytes, so it ends the input quietly. Any
    // other exception leaves the function and stops the run.
    try {
        switch (choice % 8) {
        case 0: (void)cacheenvelopes::readCatalog(bytes, locale, QStringLiteral("vpc-1"), checks.game); break;
        case 1: (void)cacheenvelopes::readLibrary(bytes, scope, checks.game); break;
        case 2: (void)cacheenvelopes::readMetadata(bytes, locale, QStringLiteral("vpc-1")); break;
        case 3: (void)zones::decodeLatencyCache(bytes); break;
        // Remainders 4 to 7 read records kept as JSON objects, so they share one parse; bytes that
        // are no object go no further.
        default: {
            const auto document = json::tryParseDocument(bytes);
            if (!document || !document->isObject())
                break;
            const QJsonObject object = document->object();
            if (choice % 8 == 4) {
                (void)StreamSettings::fromJson(object).normalized();
                (void)checks.streamSettings(object);
            } else if (choice % 8 == 5) {
                (void)authSessionToJson(authSessionFromJson(object));
            } else if (choice % 8 == 6) {
                (void)xboxcredential::sessionFromCredential(object);
            } else {
                (void)checks.xboxStreamSettings(object);
                (void)checks.subscription(object);
                (void)checks.lastSession(object);
                (void)checks.game(object);
            }
            break;
        }
        }
    } catch (const Error &) {
    }
    // Zero also for rejected input, which lets libFuzzer keep it in the corpus.
    return 0;
}
