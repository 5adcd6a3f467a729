// processing/store_counts.cpp - counting the waiting envelopes.
#include "processing/store_counts.h"

#include <memory>

#include "core/server_log.h"
#include "core/settings.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// The envelopes of one system box; -1 when the box cannot be obtained.
int32_t CountBox(CMessageStore& store, bool outBox) {
  // The hold gives the box back on every way out, including the early return below.
  StoreHold<CMessageBox> box(&store, outBox ? store.GetOutBox() : store.GetInBox());
  if (!box) return -1;
  int32_t n = 0;
  // One envelope object serves the whole walk: GetNextEnvelope moves it on in place, so it is
  // counted before the step. With three envelopes n reaches 3 and the third step ends the loop; an
  // empty box has no first envelope and gives 0.
  StoreHold<CMessageEnvelope> envelope(&store, box->GetFirstEnvelope());
  while (envelope) {
    ++n;
    if (!box->GetNextEnvelope(envelope.get())) break;
  }
  return n;
}

}  // namespace

int CountStoreMessages(int32_t* inProgress, int32_t* outgoing, CMessageStore* store) {
  try {
    StoreRootHold own;
    // The hold is declared outside this block so that a store opened here lives until both counts
    // are done.
    if (store == nullptr) {
      own = OpenStoreRoot(GetSpoolDir());
      store = own.get();
    }
    if (store == nullptr) return 0;
    if (outgoing != nullptr) {
      const int32_t n = CountBox(*store, true);
      // The -1 must not reach the sum, so the caller's value stays as it was.
      if (n < 0) return 0;
      *outgoing += n;
    }
    if (inProgress != nullptr) {
      *inProgress = 0;
      const int32_t n = CountBox(*store, false);
      if (n < 0) return 0;
      *inProgress = n;
    }
    return 1;
  } catch (...) {
    LogWrite(kLogError, "The waiting messages could not be counted");
    return 0;
  }
}
