#pragma once

#include "VeltranaPhone/gfn/auth/AuthSession.h"
#include "VeltranaPhone/gfn/auth/LoginReplies.h"

#include <QList>

namespace veltrana {

// The login providers of a discovery reply in the order the sign-in offers them: the service's
// default provider, then its preferred ones, then the rest; each group by ascending priority,
// ties in reply order. The nested "gfnServiceInfo" values win over the top-level ones; a reply
// without "gfnServiceInfo" has no providers.
[[nodiscard]] QList<LoginProvider> orderedLoginProviders(const loginreplies::ServiceUrlsResponse &reply,
                                                         const QString &partnerDisplayName);

} // namespace veltrana
