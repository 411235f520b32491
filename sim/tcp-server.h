// Modbus TCP in place of the pseudo-terminal: a listener on a loopback address, one client at a
// time, and the MBAP frames of its requests and of the drive's replies. The drive itself goes on
// speaking RTU frames: a request comes to it with its CRC, and its reply loses the CRC on the
// way out, as through a gateway.
#ifndef TORNIX_SIM_TCP_SERVER_H
#define TORNIX_SIM_TCP_SERVER_H

#include "sim.h"

// The listener on tcpHost:tcpPort, a loopback address only: 0, or -1 once said.
int tcp_listen(sim_t &sim);
// The client's connection and the listener closed: tornix sees a server that went away.
void tcp_close(sim_t &sim);
// A client that connects takes the place of the one before it.
void tcp_accept(sim_t &sim);
// The next whole request of the client's, as an RTU frame with its CRC, in REQ (its
// transaction kept for the reply): its length, or 0 while there is none. A client that closed
// its side is let go.
int tcp_take_request(sim_t &sim, uint8_t *req, int size);
// Bytes of a reply as the drive sends them: once they make a whole RTU frame it goes to the
// client, in an MBAP frame without the CRC. A garbled frame is dropped, as a gateway drops it.
void tcp_write(sim_t &sim, const uint8_t *bytes, int length);

#endif
