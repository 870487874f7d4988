#pragma once
// The whole asset vocabulary of the engine in one include.
#include "engine/AssetTypes.h"
#include "engine/IAsset.h"
#include "engine/IAssetFolder.h"
#include "engine/IAssetStore.h"
#include "engine/IDVNotificationSender.h"
#include "engine/ILogger.h"
#include "engine/IOutputStoreProvider.h"
#include "engine/Progress.h"
#include "engine/StorageLocation.h"
