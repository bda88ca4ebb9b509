// xs1merg: the polyphase merge with its sorted-array heap, rotation of the
// ended input and bounded steps (see xs1merg.h).
#include "table/xs1merg.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/rs0sysi.h"

namespace {

// Merges sorted runs from several input streams into one output stream, in steps bounded by bytes
// and rows. The heap holds at most one record per input: the smallest is written out, and the
// input it came from supplies the next. When the heap runs dry, the output run is closed and the
// inputs move to their next runs; an input that has ended changes places with the output. mg_state
// carries the position between calls of xs_merge_step, which returns 0 for more work, 1 with the
// result and 2 on error.
xs_stream_t* mg_input(xs_merge_t* mg, unsigned int i)
{
    return static_cast<xs_stream_t*>(su_pa_getdata(mg->mg_inputs, i));
}

// Keeps the entries sorted in the slots from mg_first to the end, with the free slots in front.
// With 4 slots and 10, 20, 30 in slots 1 to 3, putting 25 finds slot 3 as the place, moves 10 and
// 20 one slot down and stores 25 in slot 2; mg_first becomes 0.
template <class Cmp>
void heapput_t(xs_merge_t* mg, const ss_byte_t* rec, std::size_t len, unsigned int index, const Cmp& cmp)
{
    xs_mergeentry_t e = {index, rec, len};
    if (mg->mg_first == mg->mg_heapsize) {
        mg->mg_first = mg->mg_heapsize - 1;
        mg->mg_heap[mg->mg_first] = e;
        return;
    }
    // There is one slot per input, and an input is read again after its entry was taken out, so a
    // free slot must be left in front.
    ss_assert(mg->mg_first > 0);
    xs_mergeentry_t* base = mg->mg_heap + mg->mg_first;
    // The binary search of the sorted slots, calling the sort's compare
    // straight (once per record merged it runs about log2(inputs) times):
    // an equal entry found is the place, else the first greater one.
    xs_mergeentry_t* at = base;
    std::size_t count = mg->mg_heapsize - mg->mg_first;
    while (count > 0) {
        std::size_t half = count / 2;
        xs_mergeentry_t* mid = at + half;
        // The compare gets the addresses of the record pointers, not the records themselves.
        int c = cmp(&e.e_rec, &mid->e_rec);
        if (c == 0) {
            at = mid;
            break;
        }
        if (c < 0) {
            count = half;
        } else {
            at = mid + 1;
            count = count - half - 1;
        }
    }
    // A few entries (one per input): moved one by one.
    for (xs_mergeentry_t* q = base; q < at; q++) {
        *(q - 1) = *q;
    }
    *(at - 1) = e;
    mg->mg_first--;
}

void heapput(xs_merge_t* mg, const ss_byte_t* rec, std::size_t len, unsigned int index)
{
    void* flags = mg->mg_flags;
    // The known compare is called through its inline form, which saves an indirect call per
    // comparison; other compares go through the pointer.
    if (mg->mg_cmp == xs_cmp_vtplfirst) {
        heapput_t(mg, rec, len, index,
                  [flags](const void* a, const void* b) { return xs_cmp_vtplfirst_inl(a, b, flags); });
    } else {
        xs_cmp_fn_t cmp = mg->mg_cmp;
        heapput_t(mg, rec, len, index, [cmp, flags](const void* a, const void* b) { return cmp(a, b, flags); });
    }
}

// The input index of the smallest entry, or -1 when the heap is empty.
int heapget(xs_merge_t* mg, const ss_byte_t** rec, std::size_t* len)
{
    if (mg->mg_first == mg->mg_heapsize) {
        return -1;
    }
    // Taking the smallest just advances mg_first; the slot left behind is the room for the next
    // heapput.
    xs_mergeentry_t* e = &mg->mg_heap[mg->mg_first++];
    *rec = e->e_rec;
    *len = e->e_len;
    return (int)e->e_index;
}

// 2 record put into the heap, 5 no row from this input in this run merge,
// 3 end of stream, 8 error.
int readhead(xs_merge_t* mg, xs_stream_t* in, unsigned int index)
{
    const ss_byte_t* rec;
    std::size_t len;
    int st = xs_stream_readnext(in, &rec, &len);
    switch (st) {
        case XS_STREAM_RECORD:
            heapput(mg, rec, len, index);
            return 2;
        case XS_STREAM_DUMMY:
        case XS_STREAM_RUNEND:
            return 5;
        case XS_STREAM_END:
            return 3;
        case XS_STREAM_ERROR:
            return 8;
        default:
            ss_rc_error(st);
    }
}

// Called with an empty heap at the start of a run merge. Inputs that give a dummy or a run end add
// no entry, so the heap may start with fewer entries than inputs.
void loadheads(xs_merge_t* mg)
{
    unsigned int n = su_pa_nelems(mg->mg_inputs);
    for (unsigned int i = 0; i < n; i++) {
        if (readhead(mg, mg_input(mg, i), i) == 8) {
            break;
        }
    }
}

// Moves the inputs on to their next runs. Returns 2 when all have one, 3 when some have ended and
// a rotation is due, 6 when all have ended and the merge is complete, 8 on a stream error.
int nextruns(xs_merge_t* mg)
{
    unsigned int n = su_pa_nelems(mg->mg_inputs);
    unsigned int ended = 0;
    for (unsigned int i = 0; i < n; i++) {
        xs_stream_t* in = mg_input(mg, i);
        // A stream already in error is not advanced, so that the state read below still shows the
        // error.
        if (xs_stream_state(in) != XS_STREAM_ERROR) {
            (void)xs_stream_nextrun(in);
        }
        int st = xs_stream_state(in);
        if (st == XS_STREAM_END) {
            ended++;
        } else if (st == XS_STREAM_ERROR) {
            return 8;
        } else {
            ss_rc_assert(st < XS_STREAM_BEGIN, st);
        }
    }
    if (ended == n) {
        mg->mg_state = 6;
        return 6;
    }
    if (ended == 0) {
        return 2;
    }
    mg->mg_state = 3;
    return 3;
}

// The first ended input and the output change places; false when the new
// output cannot be emptied for writing.
bool rotate(xs_merge_t* mg)
{
    unsigned int n = su_pa_nelems(mg->mg_inputs);
    for (unsigned int i = 0; i < n; i++) {
        xs_stream_t* in = mg_input(mg, i);
        if (xs_stream_state(in) != XS_STREAM_END) {
            continue;
        }
        xs_stream_t* old = mg->mg_output;
        (void)xs_stream_rewind(old);
        su_pa_remove(mg->mg_inputs, i);
        // The old output takes the same position, so the other inputs keep their indexes. With
        // inputs A, B, C and output D, an ended B gives inputs A, D, C and output B.
        su_pa_insertat(mg->mg_inputs, i, old);
        mg->mg_output = in;
        return xs_stream_rewindwrite(in) != XS_STREAM_ERROR;
    }
    return true;
}

}  // namespace

// Breaks a tie on the first order column. dir[0] is the number of order columns and dir[k + 1] the
// direction of column k, counted from 0; with dir[0] = 3, columns 1 and 2 are compared under
// dir[2] and dir[3].
int xs_cmp_vtplrest(const vtpl_t* ta, const vtpl_t* tb, const va_t* fa, const va_t* fb, const void* flags)
{
    const vtpl_dir_t* dir = static_cast<const vtpl_dir_t*>(flags);
    int c = 0;
    for (int k = 1; c == 0 && k < dir[0]; k++) {
        fa = vtpl_nextva(ta, fa);
        fb = vtpl_nextva(tb, fb);
        if (fa == nullptr || fb == nullptr) {
            // A record that runs out of fields sorts before a longer one; two that end together
            // are equal.
            return fa == nullptr ? (fb == nullptr ? 0 : -1) : 1;
        }
        c = va_compare(fa, fb);
        if (dir[k + 1] != 0) {
            c = -c;
        }
    }
    return c;
}

int xs_cmp_vtplfirst(const void* a, const void* b, void* flags) { return xs_cmp_vtplfirst_inl(a, b, flags); }

// Takes over the inputs array, which xs_merge_free disposes of, and needs at least one input. The
// streams are rewound here so that reading starts at their beginning.
xs_merge_t* xs_merge_create(su_pa_t* inputs, xs_stream_t* output, xs_cmp_fn_t cmp, void* flags,
                            ss_uint4_t maxbytes, ss_uint4_t maxrows)
{
    unsigned int n = su_pa_nelems(inputs);
    ss_assert(n >= 1);
    for (unsigned int i = 0; i < n; i++) {
        (void)xs_stream_rewind(static_cast<xs_stream_t*>(su_pa_getdata(inputs, i)));
    }
    xs_merge_t* mg = static_cast<xs_merge_t*>(SsMemAlloc(sizeof(xs_merge_t)));
    mg->mg_inputs = inputs;
    mg->mg_output = output;
    mg->mg_cmp = cmp;
    mg->mg_flags = flags;
    mg->mg_heap = static_cast<xs_mergeentry_t*>(SsMemCalloc(n, sizeof(xs_mergeentry_t)));
    mg->mg_heapsize = n;
    // mg_first equal to mg_heapsize is the mark of an empty heap.
    mg->mg_first = n;
    mg->mg_state = 0;
    mg->mg_maxbytes = maxbytes;
    mg->mg_maxrows = maxrows;
    return mg;
}

void xs_merge_free(xs_merge_t* mg)
{
    su_pa_done(mg->mg_inputs);
    SsMemFree(mg->mg_heap);
    SsMemFree(mg);
}

// The states are 0 for a new merge, 3 for a rotation due, 5 for heads to be loaded, 1 for a run
// merge under way and 6 for finished. The first ones fall through in turn to 1, and a call in
// state 6 is answered with an error.
int xs_merge_step(xs_merge_t* mg, xs_stream_t** result, su_err_t** errh)
{
    if (mg->mg_state == 0 || mg->mg_state == 3) {
        if (!rotate(mg)) {
            rs_error_create(errh, XS_ERR_SORTFAILED);
            return 2;
        }
        mg->mg_state = 5;
    }
    if (mg->mg_state == 5) {
        loadheads(mg);
        mg->mg_state = 1;
    }
    if (mg->mg_state != 1) {
        rs_error_create(errh, XS_ERR_SORTFAILED);
        return 2;
    }
    ss_uint4_t bytes = 0;
    ss_uint4_t rows = 0;
    for (;;) {
        const ss_byte_t* rec;
        std::size_t len;
        int index = heapget(mg, &rec, &len);
        if (index < 0) {
            if (!xs_stream_endrun(mg->mg_output, errh)) {
                return 2;
            }
            // The next run merge starts by loading heads; nextruns overrides this with 3 or 6 when
            // inputs have ended.
            mg->mg_state = 5;
            int rc = nextruns(mg);
            if (rc == 6) {
                break;
            }
            if (rc == 2 || rc == 3) {
                return 0;
            }
            rs_error_create(errh, XS_ERR_SORTFAILED);
            return 2;
        }
        // Written before the same input is read again, because the heap holds just the pointer
        // that xs_stream_readnext gave out.
        if (!xs_stream_write(mg->mg_output, rec, len, errh)) {
            return 2;
        }
        bytes += (ss_uint4_t)len;
        rows++;
        if (readhead(mg, mg_input(mg, (unsigned int)index), (unsigned int)index) == 8) {
            rs_error_create(errh, XS_ERR_SORTFAILED);
            return 2;
        }
        // Tested after the replacement head is in the heap, so the next call can go on in state 1
        // with nothing lost. With mg_maxrows 100, the step returns after its 100th row.
        if (bytes >= mg->mg_maxbytes || rows >= mg->mg_maxrows) {
            return 0;
        }
    }
    *result = mg->mg_output;
    (void)xs_stream_rewind(mg->mg_output);
    // The link is taken for the caller, who receives the stream through result, while mg_output
    // still points to it.
    xs_stream_link(mg->mg_output);
    return 1;
}
