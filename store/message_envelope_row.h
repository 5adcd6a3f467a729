// store/message_envelope_row.h - finding and writing envelope rows of
// MsgsEnv4, shared by the folder's envelope operations and the queue locks.
// Library-only: not for other folders.
// Contract: every function expects MsgsEnv4 open (OpenMsgsEnv4) and leaves
// no engine error pending. Locks taken for a write are released with
// ReleaseEnvelopeWriteLocks, which keeps the envelopes this store claimed.
#pragma once
#include <string>

class CStorageProvider;
class CMessageEnvelope;

// DATE and LASTREAD fields: the 8 raw bytes of an OLE date; a blank field
// reads as 0.
class Field4;
void AssignRawDate(Field4& field, double date);
double ReadRawDate(Field4& field);

// Widths of the envelope key parts (MsgsEnv4).
inline constexpr unsigned kEnvelopeStateWidth = 10;
inline constexpr unsigned kEnvelopeDomainWidth = 64;
inline constexpr unsigned kEnvelopeBoxWidth = 64;
inline constexpr unsigned kEnvelopeUidWidth = 10;

// The full HYARCHY key of an envelope in a folder.
std::string EnvelopeHierarchyKey(double parentId, unsigned state, const std::string& domain, const std::string& box,
                                 double messageId);

// Whether the table's current row is live and holds the envelope (its
// message, folder and UID), as last read.
bool RowHoldsEnvelope(CStorageProvider* provider, const CMessageEnvelope& envelope);

// Puts the table on the envelope's row: its record number when that row
// still holds it (live, same message, folder and UID), else a seek by
// folder and UID (or by its full key when it has no UID), since another
// process may have packed the table. Updates the record number; 1 when
// there, 0 (nothing changed) when the envelope has no row any more.
int GoToEnvelopeRow(CStorageProvider* provider, CMessageEnvelope* envelope);

// Releases the write locks of MsgsEnv4 but not the claimed envelopes.
int ReleaseEnvelopeWriteLocks(CStorageProvider* provider);

// Bounds the context's waits for a lock while it lives: an envelope that
// another process claimed makes a write fail after a short wait instead of
// blocking until that process lets go.
class CEnvelopeLockWait {
 public:
  explicit CEnvelopeLockWait(CStorageProvider* provider);
  // Waits up to about `milliseconds` instead.
  CEnvelopeLockWait(CStorageProvider* provider, unsigned milliseconds);
  ~CEnvelopeLockWait();
  CEnvelopeLockWait(const CEnvelopeLockWait&) = delete;
  CEnvelopeLockWait& operator=(const CEnvelopeLockWait&) = delete;

 private:
  CStorageProvider* m_provider;
  int m_attempts;
  int m_delay;
};
