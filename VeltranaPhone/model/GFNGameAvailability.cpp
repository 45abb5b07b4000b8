/*
 * Reads a game's availability from JSON and compares such records by canonical text equivalence,
 * going from the status down into the nested state details.
 */
#include "VeltranaPhone/model/GFNGameAvailability.h"

#include "VeltranaPhone/model/CanonicalText.h"
#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana {

GFNGameAvailability::StateDetails GFNGameAvailability::StateDetails::fromJson(const QJsonObject &o,
                                                                             const QString &path)
{
    return StateDetails{json::optionalString(o, u"subType", path),
                        json::optionalString(o, u"endTime", path)};
}

// The end time is compared as text, so two spellings of the same moment count as different.
bool operator==(const GFNGameAvailability::StateDetails &a, const GFNGameAvailability::StateDetails &b)
{
    return canonicallyEqual(a.subType, b.subType) && canonicallyEqual(a.endTime, b.endTime);
}

GFNGameAvailability GFNGameAvailability::fromJson(const QJsonObject &o, const QString &path)
{
    GFNGameAvailability availability;
    availability.status = json::optionalString(o, u"status", path);
    // The details are read only when the object is present, with the path extended so that it
    // names the nested member.
    if (const std::optional<QJsonObject> details = json::optionalObject(o, u"stateDetails", path))
        availability.stateDetails = StateDetails::fromJson(*details, json::memberPath(path, u"stateDetails"));
    return availability;
}

bool operator==(const GFNGameAvailability &a, const GFNGameAvailability &b)
{
    // The details go through the StateDetails comparison above, so canonical equivalence holds at
    // both levels.
    return canonicallyEqual(a.status, b.status) && a.stateDetails == b.stateDetails;
}

} // namespace veltrana
