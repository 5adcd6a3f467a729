// protocols/delivery_setup.h - the mail protocols' part of the delivery
// scheduler's hooks, which the server program installs at start-up.
// Contract: FillDeliveryClients sets only the five delivery hooks of the
// given DeliveryClients (the others are left as they are), so the caller
// fills the rest and hands the whole to SetDeliveryClients. The
// notifications of refused mail also need the notice composer installed
// (SetDsnComposer, see dsn.h). Any thread; nothing throws.
#pragma once
#include "core/delivery_scheduler.h"

// relayHostDelivery, mxDelivery, returnServerDelivery, hostDelivery and
// relayBoxDelivery: RunSmartHostDelivery, RunMxDelivery,
// RunReturnServerDelivery, RunHostDelivery, RunRelayBoxDelivery.
void FillDeliveryClients(DeliveryClients& clients);

// getHostJobs and pullwickJobs: the mail pickup client for each Get host
// (GetHostPickupJobs) and a Pullwick fetch for each remote POP3 account
// (PullwickFetchJobs). The other hooks are left as they are.
void FillPickupClients(DeliveryClients& clients);
