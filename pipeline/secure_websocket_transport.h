#pragma once
// The TLS WebSocket transport of the network receiver (Boost.Beast over OpenSSL, all in one
// translation unit). Every connection is verified before any HTTP byte is sent: by the pinned
// SHA-256 fingerprint of the server's certificate when one is set, else against the CA file
// when one is set, else against the system's store (chain, dates, host name or address).
#include <memory>
#include <string>

#include "receivers/orbital_d300_receiver.h"

namespace halvarn {

std::unique_ptr<CD300Transport> MakeSecureWebSocketTransport();

// Makes receiver kind 12 the network receiver over this transport (call once at start-up).
void RegisterOrbitalD300Receiver();

// A fingerprint in the form "openssl x509 -fingerprint -sha256" prints it (AB:CD:...), from
// any spelling of 64 hex digits; empty when it is not one.
std::string NormaliseFingerprint(const std::string& text);

}  // namespace halvarn
