// The faults: armed ones, random ones, their counts, and the answer that a request gets.
#ifndef TORNIX_SIM_FAULTS_H
#define TORNIX_SIM_FAULTS_H

#include "sim.h"

#include <QStringList>

// KIND [N] [at ADDRESS] [ms MS] [code CODE] [after]: the words after "fault".
int parse_fault(const QString &text, fault_t &fault);

// The fault waits for its requests behind those armed before it.
void arm_fault(sim_t &sim, const fault_t &fault);

// SEED RATE [KIND=WEIGHT...], the words after "random".
int parse_random(const QStringList &words, random_t &random);

// The random faults as they now stand, on standard output.
void announce_random(const sim_t &sim);

// The one place where a request is answered. The frame is whole and for this slave: the
// address byte, the function code, then its data.
void answer_request(sim_t &sim, const uint8_t *req, int length);

// The requests received and the faults of each kind so far.
void print_faults(const sim_t &sim);

#endif
