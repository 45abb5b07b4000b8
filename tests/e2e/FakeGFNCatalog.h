#pragma once

#include "tests/e2e/FakeHTTPSServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace veltrana::e2e {

struct FakeCatalogOptions
{
    int gameCount = 48;
    // Items per browse page at most (0: as many as asked), so that paging shows with few games.
    int pageCap = 0;
    // A browse asking for more per page is refused with HTTP 400, as a service that lowered its
    // page limit would.
    int largestFetchCount = 500;
    // Fields the service's schema lacks: a query naming one gets "Cannot query field".
    QStringList unknownFields;
    // Every game starts in the user's library (else only the first ten).
    bool ownAll = false;
};

// The catalog side of the fake service: GraphQL browse and search with cursor paging, one game's
// details and availability, the library mutations, the persisted app-metadata query, the static
// public game list and artwork it draws itself (PNG, or WebP at a width when asked the image
// CDN's way). The games are made up, deterministic and varied: stores, genres, features, install
// types, some without metadata, one under maintenance.
class FakeGFNCatalog
{
public:
    // The stored app-metadata query's hash that the client must be configured with.
    static constexpr const char *metadataQueryHash = "5e1f0c3a7b9d2e4f6a8c0b1d3e5f7a9c2b4d6e8f0a1c3e5b7d9f1a3c5e7b9d0f";

    struct Variant
    {
        QString id;
        QString store;
        QString libraryStatus; // "NOT_OWNED", "MANUAL", "PLATFORM_SYNC", "IN_LIBRARY"
        QString status; // "AVAILABLE", "MAINTENANCE", "PATCHING"
    };

    struct Game
    {
        QString id;
        QString title;
        QStringList genres;
        QList<Variant> variants;
        bool rtx = false;
        bool hdr = false;
        bool installToPlay = false;
        bool hasMetadata = true;
    };

    FakeGFNCatalog(FakeCatalogOptions options, std::function<QString()> baseURL,
                   std::function<bool(const HTTPSRequest &)> authorised);

    void route(FakeHTTPSServer &server);

    [[nodiscard]] const QList<Game> &games() const { return m_games; }
    [[nodiscard]] FakeCatalogOptions &options() { return m_options; }
    // The "fetchCount" of every browse request, in order.
    [[nodiscard]] const QList<int> &browsePageSizes() const { return m_browsePageSizes; }
    [[nodiscard]] const QStringList &browseQueries() const { return m_browseQueries; }
    // The identifiers of every app-metadata request, in order.
    [[nodiscard]] const QList<QStringList> &metadataRequests() const { return m_metadataRequests; }
    [[nodiscard]] int imageRequests() const { return m_imageRequests; }

    // Artwork drawn for a game: `kind` "box", "banner", "hero" or "shot1".."shot3"; the format
    // "png" or "webp". Deterministic per game, kind and width.
    [[nodiscard]] static QByteArray drawArtwork(const QString &gameId, const QString &kind, int width, const char *format);

private:
    [[nodiscard]] HTTPSResponse graphQL(const HTTPSRequest &request);
    [[nodiscard]] HTTPSResponse browse(const QString &query, const QJsonObject &variables);
    [[nodiscard]] HTTPSResponse appData(const QString &query, const QJsonObject &variables) const;
    [[nodiscard]] HTTPSResponse ownership(bool add, const QJsonObject &variables);
    [[nodiscard]] HTTPSResponse metadata(const HTTPSRequest &request);
    [[nodiscard]] HTTPSResponse publicList() const;
    [[nodiscard]] HTTPSResponse image(const HTTPSRequest &request);
    [[nodiscard]] QJsonObject browseItem(const Game &game, const QString &query) const;
    [[nodiscard]] QString imageURL(const Game &game, const QString &kind) const;
    [[nodiscard]] const Game *findGame(const QString &id) const;

    FakeCatalogOptions m_options;
    std::function<QString()> m_baseURL;
    std::function<bool(const HTTPSRequest &)> m_authorised;
    QList<Game> m_games;
    QList<int> m_browsePageSizes;
    QStringList m_browseQueries;
    QList<QStringList> m_metadataRequests;
    int m_imageRequests = 0;
    std::map<QString, QByteArray> m_drawn; // encoded artwork by game, kind, width and format
};

} // namespace veltrana::e2e
