// The line: the pseudo-terminal and its link, pulling it out and plugging it in, the replies
// as they go on the wire, and the wire's timing.
#ifndef TORNIX_SIM_LINE_H
#define TORNIX_SIM_LINE_H

#include "sim.h"

// The pseudo-terminal: tornix opens the slave side by its path, the drive answers on the master.
int open_line(sim_t &sim);

// Both sides of the pseudo-terminal; the link is left alone.
void close_line(sim_t &sim);

// Replaces an old link in one step, so that tornix never finds a half-made one.
int make_link(sim_t &sim);

// The link goes only while it still names our device.
void remove_link(const sim_t &sim);

// The Modbus slave at the configured address on the master side, and the pipe that catches
// its replies.
int open_slave(sim_t &sim, bool debug);

// The adapter is pulled out: both sides close, so a master that holds the device fails, and
// the device name goes. REPLUG_MS 0 waits for the replug command.
void unplug(sim_t &sim, int replugMs);

// A new pseudo-terminal, and the link moved to it.
int replug(sim_t &sim);

// Reads what the line holds and gives the next whole request for a unit that the line serves
// (this slave, the others of sim.units, or a broadcast),
// its length, or 0 while there is none. A drive on a shared line skips frames for other
// units by their length and waits for nothing; a frame with a bad CRC is dropped with all
// that came with it.
int receive_request(sim_t &sim, uint8_t *req, int size);

// One character on the configured line, in nanoseconds; 0 without a baud rate.
int64_t char_ns(const rs485_config_t &rs485);

// The Modbus CRC, low byte first on the line.
void append_crc(uint8_t *frame, int length);

// What modbus_reply would have sent, caught on the reply pipe. Its length, 0 for none.
int capture_reply(sim_t &sim, const uint8_t *req, int length, uint8_t *reply, int size);

// The reply goes when the line would have carried the request and the reply; a slow one
// LATE_MS after that, unless the master speaks first.
void send_reply(sim_t &sim, const uint8_t *reply, int length, int requestLength,
                const timespec &received, int lateMs);

// The reply one byte at a time, each PACE_NS after the one before, the first as the line would
// bring it after the request; a request that comes in meanwhile ends it, as a master that gave
// up talks over a drive still sending. PACE_NS 0 sends it whole at its line time. The bytes
// sent.
int send_paced(sim_t &sim, const uint8_t *reply, int length, int requestLength,
               const timespec &received, int64_t paceNs);

// Until the master has read all that the drive sent, for a second at most: a line pulled out
// sooner would take the rest with it. The kernel hands written bytes on to the reading side a
// little later, so an empty queue counts only after a first pause.
void wait_drained(const sim_t &sim);

// All of LENGTH bytes to the master side (a pty, or with SOCKET a TCP client), or a line on
// standard error that the reply was lost.
void write_all(sim_t &sim, const uint8_t *bytes, int length, bool socket);

#endif
