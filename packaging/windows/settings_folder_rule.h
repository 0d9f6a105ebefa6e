/* Whether the installer may keep an existing machine settings folder or file, or must move it
 * aside and make it anew. Kept only when it is a real folder or file (not a reparse point: a
 * junction or symbolic link would send SYSTEM's writes elsewhere) and its owner is SYSTEM,
 * Administrators or TrustedInstaller: a standard user who created %ProgramData%\Corvane Tessaly
 * before the install would otherwise keep, as its owner, the right to rewrite the settings that
 * every user's agent follows. Plain C, no Windows header: the rule is tested on its own. */
#ifndef CORVANE_SETTINGS_FOLDER_RULE_H
#define CORVANE_SETTINGS_FOLDER_RULE_H

enum settings_owner {
    SETTINGS_OWNER_SYSTEM,
    SETTINGS_OWNER_ADMINISTRATORS,
    SETTINGS_OWNER_TRUSTED_INSTALLER,
    SETTINGS_OWNER_OTHER,   /* a user, or any other account or group */
    SETTINGS_OWNER_UNKNOWN, /* the owner could not be read */
};

#define SETTINGS_ATTRIBUTE_REPARSE_POINT 0x400UL /* FILE_ATTRIBUTE_REPARSE_POINT */

/* 1: keep it (its access list is set again all the same); 0: move it aside, make it anew. */
static inline int settings_path_kept(unsigned long attributes, enum settings_owner owner) {
    if (attributes & SETTINGS_ATTRIBUTE_REPARSE_POINT) return 0;
    return owner == SETTINGS_OWNER_SYSTEM || owner == SETTINGS_OWNER_ADMINISTRATORS ||
           owner == SETTINGS_OWNER_TRUSTED_INSTALLER;
}

#endif
