#pragma once

#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"

#include <QString>
#include <QUrl>

namespace veltrana {

// Where the catalog service lives and how the catalog client names itself to it. The defaults are
// placeholders on the reserved service domain, so an unconfigured build never sends a token
// anywhere real; the deployment (or a test) supplies the real values.
struct GamesClientConfiguration
{
    // Serves every GraphQL request and the persisted app-metadata query.
    QUrl graphQLEndpoint = QUrl(QStringLiteral("https://games.gfn-service.example/graphql"));
    // Scheme and host of the static public game list, no trailing "/".
    QString publicListHost = QStringLiteral("https://static.gfn-service.example");
    // Artwork URLs holding this host are asked for as sized WebP.
    QString imageCDNHost = QStringLiteral("img.gfn-service.example");
    // "Origin", and with "/" the "Referer", of every request.
    QString webClientOrigin = CloudMatchConfiguration{}.webClientOrigin;
    // "nv-client-id": the web client's public identifier (the one membership requests send).
    QString clientId;
    // The SHA-256 of the stored app-metadata query, 64 lower-case hexadecimal characters.
    QString appMetadataQueryHash = QString(64, QLatin1Char('0'));
    // Replies are read up to this many bytes; a catalog of 7,500 games is well below it, and a
    // reply past it is refused instead of filling memory.
    qint64 maximumReplyBytes = 32 * 1024 * 1024;

    // Values from an INI file's [Catalog] group over `defaults` (the sign-in's "gfn-auth.ini"
    // holds it); keys missing from the file, or left empty, keep their default. Keys:
    // graphQLEndpoint (https only: the token goes there), publicListHost, imageCDNHost,
    // webClientOrigin, clientId and appMetadataQueryHash (64 lower-case hexadecimal characters).
    // Without its own, the client identifier is [MES] webClientId and the origin [CloudMatch]
    // webClientOrigin: the same client names itself the same way to every GFN service.
    [[nodiscard]] static GamesClientConfiguration fromSettingsFile(const QString &path, GamesClientConfiguration defaults);
    [[nodiscard]] static GamesClientConfiguration fromSettingsFile(const QString &path);

    [[nodiscard]] QString publicListPrefix() const
    {
        return publicListHost + QStringLiteral("/supported-public-game-list/locales/gfnpc-");
    }
};

} // namespace veltrana
