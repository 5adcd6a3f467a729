// store/message_envelope.h - CMessageEnvelope, one message's place in one
// folder (a row of MsgsEnv4).
// Contract: envelopes are handed out and released by the folder operations
// of CMessageFolder; the caller never deletes one.
// Note: only the shape the folder operations need so far; the envelope
// operations and the queue locks build on it.
#pragma once

class CMessageEnvelope {
 public:
  CMessageEnvelope() = default;
  virtual ~CMessageEnvelope() = default;
};
