/*
 * Builds the English text of a signaling codec error from its kind and field path, putting the
 * field into the text for the two field kinds.
 */
#include "VeltranaPhone/gfn/stream/SignalingMessageCodecError.h"

namespace veltrana {

namespace {
QString describe(SignalingMessageCodecError::Kind kind, const QString &field)
{
    switch (kind) {
    case SignalingMessageCodecError::Kind::missingField:
        return QStringLiteral("Signaling message is missing the field %1.").arg(field);
    case SignalingMessageCodecError::Kind::invalidField:
        return QStringLiteral("Signaling message has an invalid field %1.").arg(field);
    case SignalingMessageCodecError::Kind::invalidUTF8:
        return QStringLiteral("Signaling message is not valid UTF-8.");
    case SignalingMessageCodecError::Kind::malformedJSON:
        return QStringLiteral("Signaling message is not a JSON object.");
    }
    return {};
}
} // namespace

// The base class is initialised before the members, so describe() reads the field while it is
// still whole; the move into m_field comes afterwards.
SignalingMessageCodecError::SignalingMessageCodecError(Kind kind, QString field)
    : Error(describe(kind, field)), m_kind(kind), m_field(std::move(field))
{
}

} // namespace veltrana
