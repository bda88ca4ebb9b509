// Helpers of the estimator and planner tests: a context with SQL settings,
// a relation of four columns (A, B and D INTEGER, C VARCHAR) whose keys a
// test lists, and constraints made from plain values.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "services/su0list.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"

namespace est_fx {

enum { A = 0, B = 1, C = 2, D = 3, NCOLS = 4 };

// One key part: a column and its direction.
struct part {
    int ano;
    bool asc = true;
};

// A key to make: name, id, flags, reference parts (the key-id part
// included) and its column parts after the key-id part.
struct keydef {
    const char* name;
    long id;
    bool unique;
    bool clustering;
    int nref;
    std::vector<part> parts;
};

// A value of a constraint: none (a parameter still to come), NULL, an
// integer or a text.
struct val {
    enum kind_t { NONE, NUL, INT, STR } kind = NONE;
    long i = 0;
    std::string s;
    static val none() { return {}; }
    static val null() { return {NUL, 0, {}}; }
    static val num(long v) { return {INT, v, {}}; }
    static val str(std::string v) { return {STR, 0, std::move(v)}; }
};

class rel {
public:
    rs_sysi_t* cd;
    rs_sqlcfg_t* cfg;
    rs_relh_t* relh = nullptr;

    // With db the context reaches that engine database (and takes over its
    // own settings record).
    explicit rel(const std::vector<keydef>& keys, rs_sysi_t* owncd = nullptr) {
        cd = owncd != nullptr ? owncd : rs_sysi_init();
        owncd_ = owncd == nullptr;
        cfg = rs_sqlcfg_init(nullptr);
        rs_sysi_setsqlcfg(cd, cfg);
        rs_ttype_t* tt = rs_ttype_create(cd);
        const char* names[NCOLS] = {"A", "B", "C", "D"};
        for (int i = 0; i < NCOLS; i++) {
            rs_atype_t* t = i == C ? rs_atype_createvarchar(cd) : rs_atype_createinteger(cd);
            rs_ttype_setatype(cd, tt, i, t);
            rs_ttype_setaname(cd, tt, i, names[i]);
            rs_atype_free(cd, t);
        }
        rs_entname_t* en = rs_entname_create("S", "T");
        relh = rs_relh_init(cd, en, 1000, tt);
        rs_entname_free(en);
        rs_ttype_free(cd, tt);
        for (const keydef& k : keys) {
            addkey(k);
        }
    }
    ~rel() {
        for (rs_cons_t* c : cons_) {
            rs_cons_free(cd, c);
        }
        for (su_list_t* l : lists_) {
            su_list_done(l);
        }
        rs_relh_done(cd, relh);
        rs_sysi_setsqlcfg(cd, nullptr);
        rs_sqlcfg_done(cfg);
        if (owncd_) {
            rs_sysi_done(cd);
        }
    }
    rel(const rel&) = delete;
    rel& operator=(const rel&) = delete;

    void addkey(const keydef& k) {
        rs_key_t* key = rs_key_init(cd, k.name, k.id, k.unique, k.clustering, k.clustering, false, k.nref);
        ss_byte_t b[VA_LONGBUFSIZE];
        rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(k.id)));
        int i = 1;
        for (const part& p : k.parts) {
            rs_key_addpart(cd, key, i++, RS_ATTRKIND_USER, p.asc, p.ano, nullptr);
        }
        rs_relh_addkey(cd, relh, key);
    }
    rs_key_t* key(const char* name) {
        rs_key_t* k;
        su_pa_do_get(rs_relh_keys(cd, relh), i, k) {
            if (std::strcmp(rs_key_name(cd, k), name) == 0) {
                return k;
            }
        }
        return nullptr;
    }
    rs_atype_t* coltype(int ano) { return rs_ttype_atype(cd, rs_relh_ttype(cd, relh), ano); }

    // A constraint owned by the relation object.
    rs_cons_t* cons(int relop, int ano, const val& v, int esc = -1) {
        rs_atype_t* ct = coltype(ano);
        rs_atype_t* t = rs_atype_copy(cd, ct);
        rs_aval_t* a = nullptr;
        if (v.kind != val::NONE) {
            a = rs_aval_create(cd, t);
            dynva_t va = nullptr;
            if (v.kind == val::INT) {
                dynva_setlong(&va, static_cast<ss_int4_t>(v.i));
            } else if (v.kind == val::STR) {
                dynva_setdataandnull(&va, v.s.data(), static_cast<va_index_t>(v.s.size()));
            }
            if (va != nullptr) {
                rs_aval_setva(cd, t, a, va);
                dynva_free(&va);
            }
        }
        rs_cons_t* c = rs_cons_create(cd, relop, ano, t, a, esc, ct, nullptr);
        if (a != nullptr) {
            rs_aval_free(cd, t, a);
        }
        rs_atype_free(cd, t);
        cons_.push_back(c);
        return c;
    }
    // A list of constraints (owned by the relation object).
    su_list_t* list(const std::vector<rs_cons_t*>& cs) {
        su_list_t* l = su_list_init(nullptr);
        for (rs_cons_t* c : cs) {
            su_list_insertlast(l, c);
        }
        lists_.push_back(l);
        return l;
    }

private:
    bool owncd_ = true;
    std::vector<rs_cons_t*> cons_;
    std::vector<su_list_t*> lists_;
};

}  // namespace est_fx
