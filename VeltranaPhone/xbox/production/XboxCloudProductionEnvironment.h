#pragma once

#include "VeltranaPhone/xbox/auth/XboxProductionRuntimeContext.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamRuntimeContext.h"

#include <memory>

namespace veltrana::xbox {

// The production environment over the sign-in context and the stream context: the sign-in
// side's authorisation, credential lifecycle and content access, and the service factories of
// the catalog client, the stream controller with its retention and the two GS session look-ups.
// Every factory holds both contexts, so the environment keeps them alive.
[[nodiscard]] XboxCloudEnvironment makeXboxCloudEnvironment(std::shared_ptr<XboxProductionRuntimeContext> signIn,
                                                            std::shared_ptr<XboxCloudStreamRuntimeContext> stream);

// The one the application starts with: both contexts from their parts, or the fallback when
// either rejects the built-in service profile. The stream context's credentials come from the
// sign-in context's vault.
[[nodiscard]] XboxCloudEnvironment makeXboxCloudEnvironment(XboxProductionRuntimeContext::Parts signInParts,
                                                            XboxCloudStreamRuntimeContext::Parts streamParts);

} // namespace veltrana::xbox
