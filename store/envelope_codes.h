// store/envelope_codes.h - the envelope states (MsgsEnv4.STATE) and types
// (MsgsEnv4.TYPE) the programs that queue, route and deliver mail hand the
// store, shared by every deliverable.
// Binding: the numbers are stored in the tables; the store keeps them as
// given and searches by state.
#pragma once

// States.
inline constexpr unsigned kEnvelopeStateNew = 0;           // queued: the router or a delivery takes it next
inline constexpr unsigned kEnvelopeStateRetry = 2;         // back in the in-box after a temporary failure
inline constexpr unsigned kEnvelopeStatePassOn = 3;        // for another server of the domain
inline constexpr unsigned kEnvelopeStateReturnServer = 4;  // for the return server's delivery

// Types.
inline constexpr unsigned kEnvelopeTypeMail = 0;          // received mail, and a return's envelope
inline constexpr unsigned kEnvelopeTypeAutoReply = 1;     // auto-replies, info-server answers, robot replies
inline constexpr unsigned kEnvelopeTypeServerNotice = 2;  // server and list notices, postmaster notices
inline constexpr unsigned kEnvelopeTypeListCopy = 3;      // copies to a list's members
inline constexpr unsigned kEnvelopeTypeDsn = 4;           // delivery status notifications
inline constexpr unsigned kEnvelopeTypeForward = 5;       // forwards and copies under a new sender
