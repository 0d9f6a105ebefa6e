/* Whether a machine settings file (or its folder) may be trusted: every user's agent follows it,
 * so only the machine's administrators may have written it.
 *
 * Windows: the file and its folder are trusted when neither is a reparse point (a junction or
 * symbolic link sends reads and writes elsewhere), each is owned by SYSTEM, Administrators or
 * TrustedInstaller, and its access list grants no right that changes it to anyone else.
 * Linux: each is a real file or folder (not a symbolic link) owned by root and not writable by
 * its group or by others.
 *
 * Pure functions over facts a reader gathers (attributes, owner, access list); plain C without a
 * Windows header, so the agent and the installer's custom action share one rule. */
#ifndef CORVANE_MACHINE_SETTINGS_TRUST_H
#define CORVANE_MACHINE_SETTINGS_TRUST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An account or group as the rule sees it; readers map well-known SIDs onto these. */
enum machine_settings_principal {
    MACHINE_SETTINGS_SYSTEM,            /* S-1-5-18 */
    MACHINE_SETTINGS_ADMINISTRATORS,    /* S-1-5-32-544 */
    MACHINE_SETTINGS_TRUSTED_INSTALLER, /* S-1-5-80-956008885-…-2271478464 */
    MACHINE_SETTINGS_OTHER,             /* a user, Users, Everyone, CREATOR OWNER, … */
    MACHINE_SETTINGS_UNKNOWN,           /* could not be read */
};

enum machine_settings_entry_kind {
    MACHINE_SETTINGS_ALLOW,      /* ACCESS_ALLOWED_ACE_TYPE */
    MACHINE_SETTINGS_DENY,       /* ACCESS_DENIED_ACE_TYPE */
    MACHINE_SETTINGS_OTHER_ENTRY /* any other type (object, callback, …): not understood */
};

/* One entry of an access list (an ACE). */
struct machine_settings_entry {
    enum machine_settings_entry_kind kind;
    unsigned flags; /* AceFlags */
    unsigned long mask;
    enum machine_settings_principal trustee;
};

/* What a Windows reader found on the file or folder itself (never what a link leads to). */
struct machine_settings_windows_facts {
    unsigned long attributes; /* dwFileAttributes */
    enum machine_settings_principal owner;
    int has_access_list; /* 0: a null DACL, which grants everyone everything */
    const struct machine_settings_entry* entries;
    size_t entry_count;
};

/* What a Linux reader found with lstat. */
struct machine_settings_posix_facts {
    int symbolic_link;
    int regular_or_folder; /* a regular file (or, for the folder, a directory) */
    unsigned long owner_uid;
    unsigned long mode; /* st_mode permission bits */
};

enum machine_settings_verdict {
    MACHINE_SETTINGS_TRUSTED = 0,
    MACHINE_SETTINGS_REPARSE_POINT,
    MACHINE_SETTINGS_OWNER_NOT_TRUSTED,
    MACHINE_SETTINGS_NO_ACCESS_LIST,
    MACHINE_SETTINGS_WRITABLE_BY_OTHERS,
    MACHINE_SETTINGS_ENTRY_NOT_UNDERSTOOD,
    MACHINE_SETTINGS_NOT_A_PLAIN_FILE,
    MACHINE_SETTINGS_UNREADABLE,
};

#define MACHINE_SETTINGS_ATTRIBUTE_REPARSE_POINT 0x400UL /* FILE_ATTRIBUTE_REPARSE_POINT */
#define MACHINE_SETTINGS_INHERIT_ONLY_ACE 0x08u          /* applies to children only */

/* Every right that changes the object, its contents (for a folder: adds, removes or renames its
 * entries), its attributes, its access list or its owner. */
#define MACHINE_SETTINGS_WRITE_RIGHTS                             \
    (0x0002UL       /* FILE_WRITE_DATA, FILE_ADD_FILE */          \
     | 0x0004UL     /* FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY */ \
     | 0x0010UL     /* FILE_WRITE_EA */                           \
     | 0x0040UL     /* FILE_DELETE_CHILD */                       \
     | 0x0100UL     /* FILE_WRITE_ATTRIBUTES */                   \
     | 0x10000UL    /* DELETE */                                  \
     | 0x40000UL    /* WRITE_DAC */                               \
     | 0x80000UL    /* WRITE_OWNER */                             \
     | 0x2000000UL  /* MAXIMUM_ALLOWED */                         \
     | 0x10000000UL /* GENERIC_ALL */                             \
     | 0x40000000UL /* GENERIC_WRITE */)

static inline int machine_settings_trusted_principal(enum machine_settings_principal p) {
    return p == MACHINE_SETTINGS_SYSTEM || p == MACHINE_SETTINGS_ADMINISTRATORS ||
           p == MACHINE_SETTINGS_TRUSTED_INSTALLER;
}

static inline enum machine_settings_verdict machine_settings_windows_verdict(
    const struct machine_settings_windows_facts* facts) {
    if (facts->attributes & MACHINE_SETTINGS_ATTRIBUTE_REPARSE_POINT)
        return MACHINE_SETTINGS_REPARSE_POINT;
    if (!machine_settings_trusted_principal(facts->owner))
        return MACHINE_SETTINGS_OWNER_NOT_TRUSTED;
    if (!facts->has_access_list) return MACHINE_SETTINGS_NO_ACCESS_LIST;
    for (size_t i = 0; i < facts->entry_count; ++i) {
        const struct machine_settings_entry* e = &facts->entries[i];
        /* Entries for the folder's future children do not apply to the object itself. */
        if (e->flags & MACHINE_SETTINGS_INHERIT_ONLY_ACE) continue;
        /* A denial never grants anything. */
        if (e->kind == MACHINE_SETTINGS_DENY) continue;
        if (e->kind != MACHINE_SETTINGS_ALLOW) return MACHINE_SETTINGS_ENTRY_NOT_UNDERSTOOD;
        if ((e->mask & MACHINE_SETTINGS_WRITE_RIGHTS) != 0 &&
            !machine_settings_trusted_principal(e->trustee)) {
            return MACHINE_SETTINGS_WRITABLE_BY_OTHERS;
        }
    }
    return MACHINE_SETTINGS_TRUSTED;
}

static inline enum machine_settings_verdict machine_settings_posix_verdict(
    const struct machine_settings_posix_facts* facts) {
    if (facts->symbolic_link) return MACHINE_SETTINGS_REPARSE_POINT;
    if (!facts->regular_or_folder) return MACHINE_SETTINGS_NOT_A_PLAIN_FILE;
    if (facts->owner_uid != 0) return MACHINE_SETTINGS_OWNER_NOT_TRUSTED;
    if (facts->mode & 022UL) return MACHINE_SETTINGS_WRITABLE_BY_OTHERS;
    return MACHINE_SETTINGS_TRUSTED;
}

/* Why a verdict refuses, for the log ("" when trusted). */
static inline const char* machine_settings_verdict_text(enum machine_settings_verdict v) {
    switch (v) {
        case MACHINE_SETTINGS_TRUSTED:
            return "";
        case MACHINE_SETTINGS_REPARSE_POINT:
            return "it or its folder is a link (reparse point)";
        case MACHINE_SETTINGS_OWNER_NOT_TRUSTED:
            return "it or its folder is not owned by the system or the administrators";
        case MACHINE_SETTINGS_NO_ACCESS_LIST:
            return "it or its folder has no access list (everyone may change it)";
        case MACHINE_SETTINGS_WRITABLE_BY_OTHERS:
            return "it or its folder may be changed by users other than the administrators";
        case MACHINE_SETTINGS_ENTRY_NOT_UNDERSTOOD:
            return "it or its folder has an access entry of a kind not understood";
        case MACHINE_SETTINGS_NOT_A_PLAIN_FILE:
            return "it is not a plain file in a plain folder";
        case MACHINE_SETTINGS_UNREADABLE:
            return "its owner or access list cannot be read";
    }
    return "it cannot be checked";
}

#ifdef __cplusplus
}
#endif

#endif
