// protocols/delivery_setup.cpp - the delivery client's hooks of the
// delivery scheduler.
#include "protocols/delivery_setup.h"

#include "protocols/pullwick_session.h"
#include "protocols/smtp_delivery_session.h"
#include "protocols/smtp_get_client.h"

// Connects the scheduler's hooks to the protocol clients through small lambdas; filling runs no
// delivery or pickup, which happens only when a hook is called.
void FillDeliveryClients(DeliveryClients& clients) {
  clients.relayHostDelivery = [] { RunSmartHostDelivery(); };
  clients.mxDelivery = [] { RunMxDelivery(); };
  clients.returnServerDelivery = [] { RunReturnServerDelivery(); };
  clients.hostDelivery = [](double boxId, const std::string& host) { RunHostDelivery(boxId, host); };
  clients.relayBoxDelivery = [](double boxId) { RunRelayBoxDelivery(boxId); };
}

// Each call of a hook asks for the jobs anew, so no list is kept here.
void FillPickupClients(DeliveryClients& clients) {
  clients.getHostJobs = [] { return GetHostPickupJobs(); };
  clients.pullwickJobs = [] { return PullwickFetchJobs(); };
}
