/*
 * The binary boundary between a host and a module library.
 *
 * Everything that crosses it is declared here and nowhere else: the records, the function types,
 * the codes, and the calling convention. The boundary is 32-bit by definition: every field is one
 * little-endian 32-bit word, and the layout checks at the end of this file fail the build on any
 * other target. Plain C, so that a host written in C can include it as it stands.
 *
 * Threading: every entry of a module is called by the host one call at a time per instance, and
 * every host call that a module makes happens inside such a call, on its thread.
 */
#ifndef QUORVANTINE_SE_BOUNDARY_H
#define QUORVANTINE_SE_BOUNDARY_H

#include <stdint.h>

/* The C default calling convention, spelled out for every function whose address crosses. */
#if defined(_WIN32)
#define SE_CALL __cdecl
#define SE_EXPORT __declspec(dllexport)
#else
#define SE_CALL __attribute__((cdecl))
#define SE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostModuleRecord HostModuleRecord;
typedef struct HostEvent HostEvent;

/* ---- Library identity ------------------------------------------------------------------------ */

/* Version of the host interface layer that a module declares in its description. */
#define SE_LAYER_VERSION 2230
/* The only module number and object type that a library of this interface makes. */
#define SE_MODULE_INDEX 0
#define SE_MODULE_TYPE_PROCESSOR 1

/* ---- The host's callback --------------------------------------------------------------------- */

/*
 * [instance thread] Called by a module for the instance whose record is `record`. `ptr` is a
 * 32-bit word: an address or, for HOST_PIN_STATUS, a sample clock. `opt` is 0 in every call.
 * Answers a signed 32-bit value; what it means depends on the opcode.
 */
typedef int32_t(SE_CALL *HostCallback)(HostModuleRecord *record, int32_t opcode, int32_t index,
                                       int32_t value, void *ptr, float opt);

/* Opcodes of HostCallback: what a module asks of the host. */
enum {
  HOST_PIN_STATUS = 0,       /* index: pin, value: new status, ptr: sample clock; answer unused */
  HOST_SAMPLE_CLOCK = 3,     /* answers the current sample clock */
  HOST_PIN_BUFFER = 7,       /* index: pin; answers the address of that pin's sample buffer */
  HOST_PIN_BLOCK_START = 8,  /* index: pin; answers the sample clock of element 0 of its buffer */
  HOST_SLEEP = 10,           /* asks the host to stop calling the process entry; answer unused */
  HOST_PIN_COUNT = 14,       /* answers the number of the instance's pins */
  HOST_PROCESS_CHANGED = 22  /* processEntry holds a new function; answer unused */
};

/* ---- The per-instance record ----------------------------------------------------------------- */

/*
 * [instance thread] Dispatch entry. `record` is the record's own address. Answers a signed 32-bit
 * value, or an address for OP_PROCESS_SLOT.
 */
typedef int32_t(SE_CALL *DispatchEntry)(HostModuleRecord *record, int32_t opcode, int32_t index,
                                        int32_t value, void *ptr, float opt);
/*
 * [instance thread] Process entry, called once per block with the record's `object` word. Writes
 * `sampleFrames` output samples starting at index `bufferOffset` of the buffers.
 */
typedef void(SE_CALL *ProcessFunction)(void *instance, int32_t bufferOffset, int32_t sampleFrames);
/* [instance thread] Event entry, called with the record's `object` word and a host-owned event. */
typedef void(SE_CALL *EventEntry)(void *instance, const HostEvent *event);

#define HOST_MODULE_RECORD_MAGIC 0x5345504C /* bytes 4C 50 45 53 in memory */
#define HOST_MODULE_RECORD_VERSION 1

/* Lives inside the instance: its address is stable and it dies with the instance at OP_CLOSE. */
struct HostModuleRecord {
  int32_t magic;                 /* 0x00 HOST_MODULE_RECORD_MAGIC */
  int32_t recordVersion;         /* 0x04 HOST_MODULE_RECORD_VERSION */
  void *hostHandle;              /* 0x08 makeModule's last argument, never interpreted */
  void *object;                  /* 0x0C the instance; first argument of process and event entry */
  int32_t reserved4;             /* 0x10 0 */
  DispatchEntry dispatchEntry;   /* 0x14 takes the record itself first */
  ProcessFunction processEntry;  /* 0x18 the current process function, called directly */
  EventEntry eventEntry;         /* 0x1C */
  int32_t reserved8[4];          /* 0x20 to 0x2F, 0 */
};

/* Dispatcher opcodes: what the host asks of an instance. Every other code answers 0. */
enum {
  OP_OPEN = 0,          /* creates and binds the pins; answers 0 */
  OP_CLOSE = 1,         /* destroys the instance; answers 1; the record is gone afterwards */
  OP_SAMPLE_RATE = 2,   /* opt: the sample rate; answers 0 */
  OP_BLOCK_SIZE = 3,    /* value: the block size; answers 0 */
  OP_DESCRIBE_PIN = 6,  /* index: declaration, ptr: PinDescription*; answers 1 if declared */
  /* Hooks named by their code: host notifications whose meaning the layer does not use. They
   * reach the overridable onHook8 (and onHook8Index for an index above 0) and onHook12. */
  OP_HOOK_8 = 8,        /* answers 0 */
  OP_HOOK_12 = 12,      /* answers 0 */
  OP_PROCESS_SLOT = 13  /* answers the address of the shared ProcessSlotDescriptor */
};

/* ---- The process slot ------------------------------------------------------------------------ */

/* Where an instance keeps its process function; `function` always equals the record's entry. */
typedef struct ProcessSlot {
  ProcessFunction function; /* 0x00 */
  int32_t adjust;           /* 0x04 kept with the function; 0 for every function installed */
} ProcessSlot;

#define PROCESS_SLOT_DESCRIPTOR_KIND 1
#define PROCESS_SLOT_DESCRIPTOR_TAG 1002

/*
 * One static area per library, rewritten by every OP_PROCESS_SLOT on any instance: an answer is
 * valid until the next such call.
 */
typedef struct ProcessSlotDescriptor {
  int32_t kind;      /* 0x00 PROCESS_SLOT_DESCRIPTOR_KIND */
  int32_t slotSize;  /* 0x04 sizeof(ProcessSlot) */
  ProcessSlot *slot; /* 0x08 the slot of the instance that was asked */
  int32_t tag;       /* 0x0C PROCESS_SLOT_DESCRIPTOR_TAG */
} ProcessSlotDescriptor;

/* ---- Module and pin descriptions ------------------------------------------------------------- */

/*
 * The host's record, filled by getModuleProperties. Only the words named here are written; the
 * two unnamed ones and everything beyond offset 0x18 keep what the host put there. Text words
 * hold addresses of constant text that stays valid while the library is loaded.
 */
typedef struct ModuleDescription {
  const char *name;     /* 0x00 */
  const char *id;       /* 0x04 */
  const char *about;    /* 0x08 a one-line author credit with a contact address */
  int32_t hostWord3;    /* 0x0C the host's own word, named by its index: never written */
  int32_t hostWord4;    /* 0x10 the host's own word, named by its index: never written */
  int32_t layerVersion; /* 0x14 SE_LAYER_VERSION, written whatever the index */
} ModuleDescription;

/* Pin directions and the one data type whose meaning the layer knows. */
enum { PIN_IN = 0, PIN_OUT = 1 };
enum { PIN_TYPE_AUDIO = 5 };

/* The three flag bits that the layer tests when it binds pins; every other bit is the host's. */
enum {
  PIN_FLAG_REPEATS = 0x0008,     /* surplus host pins repeat this last declaration's data type */
  PIN_FLAG_NO_OBJECT = 0x0400,   /* no pin object, no pin index */
  PIN_FLAG_FORCE_OBJECT = 0x8000 /* cancels PIN_FLAG_NO_OBJECT */
};

/* One declared pin. A declaration writes only the words it sets; the others keep their contents. */
typedef struct PinDescription {
  void *variableAddress;   /* 0x00 member holding the pin's value (for audio: the buffer address) */
  int32_t direction;       /* 0x04 PIN_IN or PIN_OUT */
  int32_t datatype;        /* 0x08 PIN_TYPE_AUDIO or another host data type */
  const char *name;        /* 0x0C */
  const char *defaultText; /* 0x10 or 0 */
  const char *extraText;   /* 0x14 meaning depends on the data type, or 0 */
  int32_t flags;           /* 0x18 PIN_FLAG_* and host bits */
  int32_t reserved;        /* 0x1C */
} PinDescription;

/*
 * Whether a declaration gets a pin object, and with it the next host pin index. Module and host
 * walk the declarations in order and number the ones that answer 1 from 0 up, so they agree on
 * which host pin is which declaration.
 */
static inline int32_t pinDeclarationHasObject(const PinDescription *description) {
  return (description->flags & PIN_FLAG_NO_OBJECT) == 0 ||
         (description->flags & PIN_FLAG_FORCE_OBJECT) != 0;
}

/* ---- Pin events ------------------------------------------------------------------------------ */

/* Stream status of a pin, signed; every value from PIN_STATUS_STREAMING up counts as streaming. */
enum {
  PIN_STATUS_STEADY = 0,
  PIN_STATUS_ONE_CHANGE = 1, /* seen only while the notification that brought it runs */
  PIN_STATUS_STREAMING = 2
};

/* Event types; every other type is ignored. EVENT_TYPE_2 is named by its code: the layer passes
 * it on to onEventType2 without giving it a meaning of its own. */
enum { EVENT_PIN_STATUS = 0, EVENT_TYPE_2 = 2 };

/* Owned by the host; the module only reads it, during the event entry's call. */
struct HostEvent {
  int32_t timeStamp; /* 0x00 passed on with EVENT_TYPE_2 */
  int32_t type;      /* 0x04 */
  int32_t valueA;    /* 0x08 EVENT_PIN_STATUS: the new status; EVENT_TYPE_2: passed on */
  int32_t valueB;    /* 0x0C EVENT_TYPE_2: low 16 bits, sign-extended, passed on */
  int32_t valueC;    /* 0x10 EVENT_PIN_STATUS: the pin index */
  int32_t reserved;  /* 0x14 */
};

/* ---- The two exports ------------------------------------------------------------------------- */

/*
 * [any thread] Writes layerVersion whatever the index; for module 0 also name, id and about, and
 * answers 1. Answers 0 for any other index.
 */
typedef int32_t(SE_CALL *GetModulePropertiesFunction)(int32_t index, ModuleDescription *desc);
/*
 * [any thread] Makes one processing object for index 0 and type 1 and answers its record, or
 * null for anything else or when no memory is left. `callback` may be null.
 */
typedef HostModuleRecord *(SE_CALL *MakeModuleFunction)(int32_t index, int32_t type,
                                                        HostCallback callback, void *hostHandle);

#define SE_EXPORT_GET_MODULE_PROPERTIES "getModuleProperties"
#define SE_EXPORT_MAKE_MODULE "makeModule"

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks: a change here fails the build, not a user's host ------------------------- */

#ifdef __cplusplus
#include <cstddef>
#define SE_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#define SE_ALIGNOF(type) alignof(type)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#include <stddef.h>
#define SE_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#define SE_ALIGNOF(type) _Alignof(type)
#else
/* C99 has no static assertion: an array type of negative size stops the build instead. */
#include <stddef.h>
#define SE_LAYOUT_CHECK_NAME2(line) se_layout_check_##line
#define SE_LAYOUT_CHECK_NAME(line) SE_LAYOUT_CHECK_NAME2(line)
#define SE_LAYOUT_CHECK(cond, what) typedef char SE_LAYOUT_CHECK_NAME(__LINE__)[(cond) ? 1 : -1]
#define SE_ALIGNOF(type) __alignof__(type)
#endif

SE_LAYOUT_CHECK(sizeof(void *) == 4, "the boundary is 32-bit: build for i386");
SE_LAYOUT_CHECK(sizeof(float) == 4 && sizeof(int32_t) == 4, "32-bit words");

SE_LAYOUT_CHECK(sizeof(HostModuleRecord) == 48, "HostModuleRecord is 48 bytes");
SE_LAYOUT_CHECK(SE_ALIGNOF(HostModuleRecord) == 4, "HostModuleRecord is aligned to 4 bytes");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, magic) == 0x00, "HostModuleRecord.magic");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, recordVersion) == 0x04, "recordVersion");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, hostHandle) == 0x08, "hostHandle");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, object) == 0x0C, "object");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, reserved4) == 0x10, "reserved word 4");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, dispatchEntry) == 0x14, "dispatchEntry");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, processEntry) == 0x18, "processEntry");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, eventEntry) == 0x1C, "eventEntry");
SE_LAYOUT_CHECK(offsetof(HostModuleRecord, reserved8) == 0x20, "reserved words 8 to 11");

SE_LAYOUT_CHECK(sizeof(ProcessSlot) == 8, "ProcessSlot is 8 bytes");
SE_LAYOUT_CHECK(SE_ALIGNOF(ProcessSlot) == 4, "ProcessSlot is aligned to 4 bytes");
SE_LAYOUT_CHECK(offsetof(ProcessSlot, function) == 0x00, "ProcessSlot.function");
SE_LAYOUT_CHECK(offsetof(ProcessSlot, adjust) == 0x04, "ProcessSlot.adjust");

SE_LAYOUT_CHECK(sizeof(ProcessSlotDescriptor) == 16, "ProcessSlotDescriptor is 16 bytes");
SE_LAYOUT_CHECK(SE_ALIGNOF(ProcessSlotDescriptor) == 4, "ProcessSlotDescriptor is aligned to 4 bytes");
SE_LAYOUT_CHECK(offsetof(ProcessSlotDescriptor, kind) == 0x00, "descriptor word 0");
SE_LAYOUT_CHECK(offsetof(ProcessSlotDescriptor, slotSize) == 0x04, "descriptor word 1");
SE_LAYOUT_CHECK(offsetof(ProcessSlotDescriptor, slot) == 0x08, "descriptor word 2");
SE_LAYOUT_CHECK(offsetof(ProcessSlotDescriptor, tag) == 0x0C, "descriptor word 3");

SE_LAYOUT_CHECK(sizeof(ModuleDescription) == 24, "the six words of ModuleDescription");
SE_LAYOUT_CHECK(SE_ALIGNOF(ModuleDescription) == 4, "ModuleDescription is aligned to 4 bytes");
SE_LAYOUT_CHECK(offsetof(ModuleDescription, name) == 0x00, "ModuleDescription.name");
SE_LAYOUT_CHECK(offsetof(ModuleDescription, id) == 0x04, "ModuleDescription.id");
SE_LAYOUT_CHECK(offsetof(ModuleDescription, about) == 0x08, "ModuleDescription.about");
SE_LAYOUT_CHECK(offsetof(ModuleDescription, hostWord3) == 0x0C, "ModuleDescription word 3");
SE_LAYOUT_CHECK(offsetof(ModuleDescription, hostWord4) == 0x10, "ModuleDescription word 4");
SE_LAYOUT_CHECK(offsetof(ModuleDescription, layerVersion) == 0x14, "layerVersion");

SE_LAYOUT_CHECK(sizeof(PinDescription) == 32, "PinDescription is 32 bytes");
SE_LAYOUT_CHECK(SE_ALIGNOF(PinDescription) == 4, "PinDescription is aligned to 4 bytes");
SE_LAYOUT_CHECK(offsetof(PinDescription, variableAddress) == 0x00, "variableAddress");
SE_LAYOUT_CHECK(offsetof(PinDescription, direction) == 0x04, "direction");
SE_LAYOUT_CHECK(offsetof(PinDescription, datatype) == 0x08, "datatype");
SE_LAYOUT_CHECK(offsetof(PinDescription, name) == 0x0C, "name");
SE_LAYOUT_CHECK(offsetof(PinDescription, defaultText) == 0x10, "defaultText");
SE_LAYOUT_CHECK(offsetof(PinDescription, extraText) == 0x14, "extraText");
SE_LAYOUT_CHECK(offsetof(PinDescription, flags) == 0x18, "flags");
SE_LAYOUT_CHECK(offsetof(PinDescription, reserved) == 0x1C, "PinDescription.reserved");

SE_LAYOUT_CHECK(sizeof(HostEvent) == 24, "HostEvent is 24 bytes");
SE_LAYOUT_CHECK(SE_ALIGNOF(HostEvent) == 4, "HostEvent is aligned to 4 bytes");
SE_LAYOUT_CHECK(offsetof(HostEvent, timeStamp) == 0, "HostEvent.timeStamp");
SE_LAYOUT_CHECK(offsetof(HostEvent, type) == 4, "HostEvent.type");
SE_LAYOUT_CHECK(offsetof(HostEvent, valueA) == 8, "HostEvent.valueA");
SE_LAYOUT_CHECK(offsetof(HostEvent, valueB) == 12, "HostEvent.valueB");
SE_LAYOUT_CHECK(offsetof(HostEvent, valueC) == 16, "HostEvent.valueC");
SE_LAYOUT_CHECK(offsetof(HostEvent, reserved) == 20, "HostEvent.reserved");

#undef SE_LAYOUT_CHECK
#undef SE_ALIGNOF

#endif /* QUORVANTINE_SE_BOUNDARY_H */
