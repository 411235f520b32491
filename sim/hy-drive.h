// The Huanyang HY classic drive's own frames: the simulated drive's answer to each.
#ifndef TORNIX_SIM_HY_DRIVE_H
#define TORNIX_SIM_HY_DRIVE_H

#include "sim.h"

inline bool plays_hy(const sim_t &sim)
{
    return sim.config.rs485.protocol == protocolHy;
}

// The length of the HY request at the start of BYTES, 0 while too little has come to tell.
int hy_request_length(const uint8_t *bytes, int have);

// The PD number or status index a request names, -1 for the control byte and the frequency.
int hy_request_address(const uint8_t *req);

// The drive's keypad settings and motor data as a new drive holds them for the configured
// line and spindle.
void hy_start(sim_t &sim);

// Carries the request out and writes its reply with the CRC: the reply's length, 0 for a
// function the drive does not answer.
int hy_answer(sim_t &sim, const uint8_t *req, int length, uint8_t *reply);

#endif
