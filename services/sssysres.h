// sssysres: the list of system-resource cleanups run at every ordinary exit
// (SsExit and the at-exit handler), first registered first.
#pragma once

typedef void (*SsSysResFuncT)(void* data);

struct SsSysResNodeT;

// Empties the list (the nodes are forgotten, not called).
void SsSysResInit();
// Appends (or puts first) a cleanup; returns its node.
SsSysResNodeT* SsSysResAdd(SsSysResFuncT fn, void* data);
SsSysResNodeT* SsSysResAddFirst(SsSysResFuncT fn, void* data);
// Unlinks and frees one node.
void SsSysResRemoveNode(SsSysResNodeT* node);
// Unlinks and frees the first node with that data; nothing when none has it.
void SsSysResRemove(void* data);
// Calls every cleanup from first to last, frees the nodes, empties the list.
void SsSysResCleanup();
