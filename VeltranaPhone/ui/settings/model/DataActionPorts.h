#pragma once

#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/CloudGamingProvider.h"

#include <qcoro/qcorotask.h>

namespace veltrana {

// What the sign-out, clear-cache and reset flows ask of the GFN account manager. Main thread.
class DataActionAccount
{
public:
    virtual ~DataActionAccount() = default;
    // Removes the stored credential and the session; throws when the secure store refused.
    virtual QCoro::Task<> signOut() = 0;
    virtual void setCredentialMutationInProgress(bool inProgress) = 0;
    virtual void invalidatePendingWork() = 0;
    virtual void clearLocalSession() = 0;
    virtual QCoro::Task<> refreshAndReschedule() = 0;
};

// What the flows ask of the games view model. Main thread.
class DataActionGames
{
public:
    virtual ~DataActionGames() = default;
    virtual void resetForSignOut() = 0;
    virtual void clearCaches() = 0;
    virtual void prepareForDataReset() = 0;
    virtual void clearAllState() = 0;
    // Never fails.
    virtual QCoro::Task<> loadInitialData() = 0;
};

// The stored data of one service: its caches, and its preferences with its credential.
class DataActionStores
{
public:
    virtual ~DataActionStores() = default;
    // Throws CacheClearError (or another Error) naming what stayed.
    virtual QCoro::Task<> clearCaches(CloudGamingProvider provider) = 0;
    // Never fails; reports whether the credential item is gone.
    virtual QCoro::Task<ProviderDataReset> resetProviderData(CloudGamingProvider provider) = 0;
};

} // namespace veltrana
