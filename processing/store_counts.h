// processing/store_counts.h - the number of envelopes waiting in the
// store's in-box and out-box, for the status lights and the status section.
// Contract: any thread; opens a store of its own when none is given and
// releases everything it obtained. No exception leaves it.
#pragma once
#include <cstdint>

class CMessageStore;

// Counts the out-box's envelopes into *outgoing (added to what the caller
// put there) and the in-box's into *inProgress (zeroed first); either may
// be null (not counted). 0 when a system box cannot be obtained.
int CountStoreMessages(int32_t* inProgress, int32_t* outgoing, CMessageStore* store);
