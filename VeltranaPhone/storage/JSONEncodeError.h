#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// A value that JSON cannot express (a NaN or infinite number, an invalid date) was to be stored.
class JSONEncodeError : public Error
{
public:
    JSONEncodeError() : Error(QStringLiteral("The value could not be encoded as JSON.")) {}
};

} // namespace veltrana
