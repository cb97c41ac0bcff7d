/* The records the loader audit module of the search process (LoaderAudit.c) and the process that
 * judges for it (engine/trust/LoaderGate.cpp) exchange, one packet each on a socket of packets.
 * C, so that the module, which links nothing, reads the same layout. */
#ifndef ZELVO_SEARCH_GATE_RECORD_H
#define ZELVO_SEARCH_GATE_RECORD_H

#include <stdint.h>

/* The descriptor the search process finds the socket at. */
enum { kGateDescriptor = 3 };
/* The longest name one record carries: longer than any path the kernel opens. */
enum { kGateLongestName = 4096 };
/* What the process ends with when the gate stops a load it was not to go on with (kGateStop),
 * and when the gate is missing, its answer can't be read, or the module is where it may not be. */
enum { kGateDoneStatus = 0, kGateExitStatus = 121 };

enum { kGateMagic = 0x5a475431 /* "ZGT1" */ };

enum GateKind {
  kGateHello = 1,      /* the module is loaded: dev and ino of its own file */
  kGateSearch = 2,     /* the loader is about to look for `name` (flag: LA_SER_*; needer: who needs it) */
  kGateOpen = 3,       /* the loader mapped `name` (dev, ino of the file mapped; object: its number) */
  kGateActivity = 4 /* flag: LA_ACT_ADD as objects are about to be added, LA_ACT_DELETE as they are
                       about to go, LA_ACT_CONSISTENT once they are in place, before any code runs */
};

struct GateRequest {
  uint32_t magic;
  uint32_t kind;
  uint32_t flag;
  uint32_t loaderVersion;
  uint64_t dev;
  uint64_t ino;
  uint64_t object; /* the number the module gave the object mapped, from 1 */
  uint64_t needer; /* the number of the object that needs what is searched for; 0: not known */
  uint64_t space;  /* the link-map namespace */
  uint32_t nameLength;
  uint32_t reserved;
  /* the name's bytes follow, without a terminating zero */
};

enum GateVerdict {
  kGateGoOn = 1,    /* go on as the loader would */
  kGateLookFor = 2, /* look for the name that follows instead */
  kGateStop = 3     /* end the process now: nothing more of the load may happen */
};

struct GateAnswer {
  uint32_t magic;
  uint32_t verdict;
  uint32_t nameLength;
  uint32_t asks; /* in the answer to kGateHello: what else the module is to ask about (kGateAsks*) */
  /* a name's bytes follow for kGateLookFor, without a terminating zero */
};

/* Besides each file mapped and each name without a slash looked for, which the module always asks
 * about: the loader's activity (a load's end, kGateActivity), and names with a slash, which are
 * opened as they stand and whose file is judged once mapped. */
enum { kGateAsksActivity = 1, kGateAsksPaths = 2 };

#endif
