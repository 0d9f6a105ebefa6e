/* Installer custom actions that write and remove the machine-wide settings file
 * %ProgramData%\Corvane Tessaly\config.json.
 *
 * They run deferred, as SYSTEM, and take their input from CustomActionData ("URL KEY", neither
 * holds a space), so the access key is never on a command line. The folder and the file are
 * readable by every user (each user's agent reads them) and writable by SYSTEM and the
 * administrators only. A folder or file already there is kept only when it is no reparse point
 * and is owned by SYSTEM, Administrators or TrustedInstaller (settings_folder_rule.h); otherwise
 * it is moved aside and made anew. Owner and access list are set on the opened handle. */
#define WIN32_LEAN_AND_MEAN
#define UNICODE
#define _UNICODE
#include <windows.h>
#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "settings_folder_rule.h"

/* Protected DACL: SYSTEM and Administrators full control, Users read (inherited by the file). */
static const wchar_t kFolderSddl[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
static const wchar_t kFileSddl[] = L"D:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)";

static void log_line(MSIHANDLE install, const wchar_t* text) {
    MSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

/* The folder <common application data>\Corvane Tessaly, without a trailing backslash, from the
 * installer's [CommonAppDataFolder] (the ProgramData environment variable of the process running
 * the action is not necessarily the machine's). */
static BOOL settings_folder_in(const wchar_t* common_app_data, wchar_t* out, DWORD size) {
    size_t n = wcslen(common_app_data);
    if (n == 0 || n >= MAX_PATH) return FALSE;
    const wchar_t* separator = common_app_data[n - 1] == L'\\' ? L"" : L"\\";
    int written = _snwprintf(out, size, L"%s%sCorvane Tessaly", common_app_data, separator);
    return written > 0 && (DWORD)written < size;
}

/* Immediate actions read the property itself. */
static BOOL settings_folder(MSIHANDLE install, wchar_t* out, DWORD size) {
    wchar_t base[MAX_PATH] = L"";
    DWORD n = MAX_PATH;
    if (MsiGetPropertyW(install, L"CommonAppDataFolder", base, &n) != ERROR_SUCCESS) return FALSE;
    return settings_folder_in(base, out, size);
}

/* Opens the folder or file itself, never what a reparse point leads to, to read its owner and
 * attributes (and, with `change`, to set its owner and access list). INVALID_HANDLE_VALUE when it
 * is not there or cannot be opened. */
static HANDLE open_itself(const wchar_t* path, BOOL change) {
    return CreateFileW(path,
                       READ_CONTROL | FILE_READ_ATTRIBUTES | (change ? WRITE_DAC | WRITE_OWNER : 0),
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

static enum settings_owner owner_of(HANDLE h) {
    static const wchar_t kTrustedInstaller[] =
        L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL, NULL,
                        &sd) != ERROR_SUCCESS ||
        owner == NULL) {
        if (sd) LocalFree(sd);
        return SETTINGS_OWNER_UNKNOWN;
    }
    enum settings_owner result = SETTINGS_OWNER_OTHER;
    PSID trusted_installer = NULL;
    /* Wine keeps no owner of its own for a file: it reads back as the user who runs Wine
     * whatever was set, as the agent's own check also says. */
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL) {
        result = SETTINGS_OWNER_ADMINISTRATORS;
    } else if (IsWellKnownSid(owner, WinLocalSystemSid)) {
        result = SETTINGS_OWNER_SYSTEM;
    } else if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
        result = SETTINGS_OWNER_ADMINISTRATORS;
    } else if (ConvertStringSidToSidW(kTrustedInstaller, &trusted_installer)) {
        if (EqualSid(owner, trusted_installer)) result = SETTINGS_OWNER_TRUSTED_INSTALLER;
        LocalFree(trusted_installer);
    }
    LocalFree(sd);
    return result;
}

static BOOL kept(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return FALSE;
    return settings_path_kept(info.dwFileAttributes, owner_of(h));
}

/* Sets Administrators as owner and the protected access list `sddl` on the opened handle. */
static BOOL protect(HANDLE h, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, NULL))
        return FALSE;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = NULL;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD admins_size = sizeof admins;
    DWORD rc = ERROR_INVALID_SID;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, admins, &admins_size)) {
        rc = SetSecurityInfo(h, SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                 PROTECTED_DACL_SECURITY_INFORMATION,
                             admins, NULL, dacl, NULL);
    }
    LocalFree(sd);
    return rc == ERROR_SUCCESS;
}

/* Moves `path` (a folder or file, or the reparse point itself) aside, under a name of its own. */
static BOOL move_aside(MSIHANDLE install, const wchar_t* path) {
    wchar_t aside[MAX_PATH];
    _snwprintf(aside, MAX_PATH, L"%s.untrusted-%lu", path, (unsigned long)GetTickCount());
    aside[MAX_PATH - 1] = L'\0';
    if (!MoveFileExW(path, aside, 0)) return FALSE;
    log_line(install,
             L"Corvane Tessaly: a machine settings folder or file not made by an administrator was "
             L"moved aside");
    return TRUE;
}

/* The settings folder, trusted and protected: one found there is kept only when the rule says
 * so; otherwise it is moved aside and a new one made. FALSE when that cannot be had. */
static BOOL prepare_folder(MSIHANDLE install, const wchar_t* folder) {
    HANDLE h = open_itself(folder, TRUE);
    DWORD open_error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    BOOL absent = open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND;
    /* There but not ours to open (a lock, a denied access, anything but "not found"): as
     * untrusted as one with the wrong owner. */
    if ((h != INVALID_HANDLE_VALUE && !kept(h)) || (h == INVALID_HANDLE_VALUE && !absent)) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        if (!move_aside(install, folder)) return FALSE;
    }
    if (h == INVALID_HANDLE_VALUE) {
        PSECURITY_DESCRIPTOR folder_sd = NULL;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSddl, SDDL_REVISION_1,
                                                                  &folder_sd, NULL)) {
            return FALSE;
        }
        SECURITY_ATTRIBUTES folder_sa = {sizeof folder_sa, folder_sd, FALSE};
        /* Made now, by us: anything else found in its place at this point is not trusted. */
        BOOL made = CreateDirectoryW(folder, &folder_sa);
        LocalFree(folder_sd);
        if (!made) return FALSE;
        h = open_itself(folder, TRUE);
        if (h == INVALID_HANDLE_VALUE) return FALSE;
    }
    if (!protect(h, kFolderSddl)) {
        log_line(install,
                 L"Corvane Tessaly: cannot set the owner and access list of the machine settings "
                 L"folder");
    }
    CloseHandle(h);
    return TRUE;
}

/* Whether the settings file found at `path` may be read: it and its folder pass the rule. */
static BOOL trusted_existing(const wchar_t* folder, const wchar_t* file) {
    const wchar_t* paths[2] = {folder, file};
    for (int i = 0; i < 2; ++i) {
        HANDLE h = open_itself(paths[i], FALSE);
        if (h == INVALID_HANDLE_VALUE) return FALSE;
        BOOL ok = kept(h);
        CloseHandle(h);
        if (!ok) return FALSE;
    }
    return TRUE;
}

/* Appends `text` to `out` as a JSON string (quotes, backslashes and control characters escaped). */
static size_t json_string(char* out, size_t at, size_t cap, const char* text) {
    static const char hex[] = "0123456789abcdef";
    if (at < cap) out[at] = '"';
    at++;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        char esc[7];
        size_t len = 0;
        if (*p == '"' || *p == '\\') {
            esc[0] = '\\';
            esc[1] = (char)*p;
            len = 2;
        } else if (*p < 0x20) {
            esc[0] = '\\';
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = hex[*p >> 4];
            esc[5] = hex[*p & 15];
            len = 6;
        } else {
            esc[0] = (char)*p;
            len = 1;
        }
        for (size_t i = 0; i < len; ++i, ++at)
            if (at < cap) out[at] = esc[i];
    }
    if (at < cap) out[at] = '"';
    return at + 1;
}

static char* to_utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* out = n > 0 ? (char*)malloc((size_t)n) : NULL;
    if (out) WideCharToMultiByte(CP_UTF8, 0, text, -1, out, n, NULL, NULL);
    return out;
}

/* TRUE when `keys` is empty or space-separated "ed25519:<key id>:<base64>" words of safe
 * characters only (the agent checks each key itself; this keeps the file well-formed). */
static BOOL valid_command_keys(const char* keys) {
    const char* p = keys;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        if (strncmp(p, "ed25519:", 8) != 0) return FALSE;
        for (; *p && *p != ' '; ++p) {
            char c = *p;
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == ':' || c == '-' || c == '_' || c == '+' || c == '/' || c == '='))
                return FALSE;
        }
    }
    return TRUE;
}

/* Appends the command_keys list (a JSON array of the space-separated words of `keys`). */
static size_t json_key_list(char* out, size_t at, size_t cap, const char* keys) {
    BOOL first = TRUE;
    if (at < cap) out[at] = '[';
    at++;
    for (const char* p = keys; *p;) {
        while (*p == ' ') ++p;
        if (!*p) break;
        char word[512];
        size_t n = 0;
        while (*p && *p != ' ') {
            if (n + 1 < sizeof word) word[n++] = *p;
            ++p;
        }
        word[n] = '\0';
        if (!first) {
            if (at < cap) out[at] = ',';
            at++;
            if (at < cap) out[at] = ' ';
            at++;
        }
        first = FALSE;
        at = json_string(out, at, cap, word);
    }
    if (at < cap) out[at] = ']';
    return at + 1;
}

/* The names beside the settings file that let a rolled-back install put things back. */
static void undo_paths(const wchar_t* folder, wchar_t* previous, wchar_t* created) {
    _snwprintf(previous, MAX_PATH, L"%s\\config.json.previous", folder);
    _snwprintf(created, MAX_PATH, L"%s\\config.json.created", folder);
}

static UINT write_settings(MSIHANDLE install, const wchar_t* folder, const wchar_t* url_w,
                           const wchar_t* key_w, const wchar_t* keys_w) {
    wchar_t file[MAX_PATH], temp[MAX_PATH], previous[MAX_PATH], created[MAX_PATH];
    _snwprintf(file, MAX_PATH, L"%s\\config.json", folder);
    _snwprintf(temp, MAX_PATH, L"%s\\config.json.new", folder);
    undo_paths(folder, previous, created);

    if (!prepare_folder(install, folder)) {
        log_line(install, L"Corvane Tessaly: cannot create the machine settings folder");
        return ERROR_INSTALL_FAILURE;
    }

    char* url = to_utf8(url_w);
    char* key = to_utf8(key_w);
    char* keys = to_utf8(keys_w);
    UINT result = ERROR_INSTALL_FAILURE;
    if (keys && !valid_command_keys(keys)) {
        log_line(
            install,
            L"Corvane Tessaly: COMMAND_KEYS holds something other than ed25519:<key id>:<base64> "
            L"keys; machine settings left as they were");
    } else if (url && key && keys) {
        size_t cap = 96 + 6 * (strlen(url) + strlen(key)) + 8 * strlen(keys);
        char* json = (char*)malloc(cap);
        if (json) {
            size_t at = 0;
            at += (size_t)snprintf(json, cap, "{\n  \"base_url\": ");
            at = json_string(json, at, cap, url);
            at += (size_t)snprintf(json + at, cap - at, ",\n  \"access_key\": ");
            at = json_string(json, at, cap, key);
            if (keys[0] != '\0' && strspn(keys, " ") != strlen(keys)) {
                at += (size_t)snprintf(json + at, cap - at, ",\n  \"command_keys\": ");
                at = json_key_list(json, at, cap, keys);
            }
            at += (size_t)snprintf(json + at, cap - at, "\n}\n");

            PSECURITY_DESCRIPTOR file_sd = NULL;
            ConvertStringSecurityDescriptorToSecurityDescriptorW(kFileSddl, SDDL_REVISION_1,
                                                                 &file_sd, NULL);
            SECURITY_ATTRIBUTES file_sa = {sizeof file_sa, file_sd, FALSE};
            /* A new file of our own (CREATE_NEW follows no link left there), protected through
             * its handle, then renamed over the old name, which replaces a link, never follows it.
             */
            DeleteFileW(temp);
            HANDLE h = CreateFileW(temp, GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0,
                                   &file_sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
            if (h != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                BOOL ok = WriteFile(h, json, (DWORD)at, &written, NULL) && written == at &&
                          FlushFileBuffers(h);
                if (ok && !protect(h, kFileSddl)) {
                    log_line(install,
                             L"Corvane Tessaly: cannot set the owner and access list of the "
                             L"machine settings file");
                }
                CloseHandle(h);
                /* What a rollback puts back: the file as it was, or none. */
                DeleteFileW(previous);
                DeleteFileW(created);
                if (ok) {
                    if (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES) {
                        ok = CopyFileW(file, previous, FALSE);
                    } else {
                        HANDLE mark = CreateFileW(created, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                                  FILE_ATTRIBUTE_NORMAL, NULL);
                        ok = mark != INVALID_HANDLE_VALUE;
                        if (ok) CloseHandle(mark);
                    }
                }
                if (ok &&
                    MoveFileExW(temp, file, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                    result = ERROR_SUCCESS;
                } else {
                    DeleteFileW(temp);
                }
            }
            if (file_sd) LocalFree(file_sd);
            SecureZeroMemory(json, cap);
            free(json);
        }
    }
    if (key) {
        SecureZeroMemory(key, strlen(key));
        free(key);
    }
    free(url);
    free(keys);
    log_line(install, result == ERROR_SUCCESS
                          ? L"Corvane Tessaly: machine settings written"
                          : L"Corvane Tessaly: cannot write the machine settings");
    return result;
}

/* CustomActionData: "[CommonAppDataFolder]|URL KEY" ('|' is in no Windows path). */
__declspec(dllexport) UINT __stdcall WriteMachineSettings(MSIHANDLE install) {
    wchar_t data[4096];
    DWORD size = sizeof data / sizeof data[0];
    if (MsiGetPropertyW(install, L"CustomActionData", data, &size) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    wchar_t* bar = wcschr(data, L'|');
    wchar_t folder[MAX_PATH];
    if (bar == NULL) return ERROR_INSTALL_FAILURE;
    *bar = L'\0';
    if (!settings_folder_in(data, folder, MAX_PATH)) return ERROR_INSTALL_FAILURE;
    /* "URL KEY COMMAND_KEYS…": the public keys, if any, are the words after the access key. */
    wchar_t* settings = bar + 1;
    wchar_t* space = wcschr(settings, L' ');
    wchar_t* url = settings;
    wchar_t* key = space ? space + 1 : settings + wcslen(settings);
    if (space) *space = L'\0';
    wchar_t* key_end = wcschr(key, L' ');
    wchar_t* keys = key_end ? key_end + 1 : key + wcslen(key);
    if (key_end) *key_end = L'\0';
    UINT rc = ERROR_SUCCESS;
    if (*url == L'\0' || *key == L'\0' || wcschr(key, L' ')) {
        log_line(install,
                 L"Corvane Tessaly: BACKEND_URL and ACCESS_KEY go together; machine settings left "
                 L"as they were");
    } else {
        rc = write_settings(install, folder, url, key, keys);
    }
    SecureZeroMemory(data, sizeof data);
    return rc;
}

/* TRUE when a product other than the one running still uses the component: a newer version
 * replacing this one. Windows also says so with UPGRADINGPRODUCTCODE; Wine's msiexec removes the
 * older version without it, and before the newer one has published its upgrade code. */
static BOOL other_version_installed(MSIHANDLE install, const wchar_t* component) {
    wchar_t own[39] = L"";
    DWORD size = 39;
    MsiGetPropertyW(install, L"ProductCode", own, &size);
    wchar_t product[39];
    for (DWORD i = 0; MsiEnumClientsW(component, i, product) == ERROR_SUCCESS; ++i) {
        if (_wcsicmp(product, own) != 0) return TRUE;
    }
    return FALSE;
}

/* Removes the file and, when nothing else is in it, its folder, unless another version of the
 * product stays installed. CustomActionData: the code of the agent's component. */
__declspec(dllexport) UINT __stdcall RemoveMachineSettings(MSIHANDLE install) {
    wchar_t data[MAX_PATH + 64] = L"";
    DWORD size = MAX_PATH + 64;
    MsiGetPropertyW(install, L"CustomActionData", data, &size);
    wchar_t* bar = wcschr(data, L'|');
    const wchar_t* component = data;
    if (bar != NULL) *bar = L'\0';
    if (component[0] != L'\0' && other_version_installed(install, component)) {
        log_line(install,
                 L"Corvane Tessaly: another version stays installed; machine settings kept");
        return ERROR_SUCCESS;
    }
    wchar_t folder[MAX_PATH], file[MAX_PATH], temp[MAX_PATH];
    if (bar == NULL || !settings_folder_in(bar + 1, folder, MAX_PATH)) return ERROR_SUCCESS;
    _snwprintf(file, MAX_PATH, L"%s\\config.json", folder);
    _snwprintf(temp, MAX_PATH, L"%s\\config.json.new", folder);
    wchar_t previous[MAX_PATH], created[MAX_PATH];
    undo_paths(folder, previous, created);
    DeleteFileW(file);
    DeleteFileW(temp);
    DeleteFileW(previous);
    DeleteFileW(created);
    RemoveDirectoryW(folder);
    log_line(install, L"Corvane Tessaly: machine settings removed");
    return ERROR_SUCCESS;
}

/* Reads the string field `name` of a flat JSON object into `out` (UTF-8); FALSE when absent. */
static BOOL json_field(const char* json, const char* name, char* out, size_t cap) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\"", name);
    const char* p = strstr(json, pattern);
    if (!p) return FALSE;
    p += strlen(pattern);
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p++ != ':') return FALSE;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p++ != '"') return FALSE;
    size_t at = 0;
    while (*p && *p != '"') {
        char c = *p++;
        if (c == '\\') {
            c = *p++;
            switch (c) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'u': { /* only what the writer above produces: \u00XX */
                    unsigned v = 0;
                    for (int i = 0; i < 4 && *p; ++i, ++p) {
                        char h = *p;
                        v = v * 16 + (unsigned)(h >= 'a'   ? h - 'a' + 10
                                                : h >= 'A' ? h - 'A' + 10
                                                           : h - '0');
                    }
                    c = (char)(v & 0xff);
                    break;
                }
                case '\0':
                    return FALSE;
                default:
                    break; /* \" \\ \/ */
            }
        }
        if (at + 1 >= cap) return FALSE;
        out[at++] = c;
    }
    if (*p != '"') return FALSE;
    out[at] = '\0';
    return TRUE;
}

static void set_property_utf8(MSIHANDLE install, const wchar_t* name, const char* value) {
    wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, value, -1, wide, 4096) > 0)
        MsiSetPropertyW(install, name, wide);
    SecureZeroMemory(wide, sizeof wide);
}

/* Immediate, on an install or upgrade given no settings: carries the machine settings already on
 * this machine into BACKEND_URL and ACCESS_KEY, so WriteMachineSettings writes them back after
 * the older version is removed (Wine's msiexec removes it without UPGRADINGPRODUCTCODE, which
 * would otherwise take the file with it). Reading needs no privilege: users may read the file. */
__declspec(dllexport) UINT __stdcall ReadMachineSettings(MSIHANDLE install) {
    wchar_t folder[MAX_PATH], file[MAX_PATH];
    if (!settings_folder(install, folder, MAX_PATH)) return ERROR_SUCCESS;
    _snwprintf(file, MAX_PATH, L"%s\\config.json", folder);
    /* Settings a standard user could have planted are not carried over. */
    if (!trusted_existing(folder, file)) return ERROR_SUCCESS;
    HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
    char json[8192];
    DWORD n = 0;
    BOOL ok = ReadFile(h, json, sizeof json - 1, &n, NULL);
    CloseHandle(h);
    if (!ok) return ERROR_SUCCESS;
    json[n] = '\0';
    char url[2048], key[4096];
    if (json_field(json, "base_url", url, sizeof url) &&
        json_field(json, "access_key", key, sizeof key) && url[0] != '\0' && key[0] != '\0') {
        set_property_utf8(install, L"BACKEND_URL", url);
        set_property_utf8(install, L"ACCESS_KEY", key);
        /* The pinned command keys come along, unless this install names its own. */
        wchar_t given[1];
        DWORD given_size = 1;
        const char* list = strstr(json, "\"command_keys\"");
        if (list &&
            MsiGetPropertyW(install, L"COMMAND_KEYS", given, &given_size) == ERROR_SUCCESS &&
            given_size == 0) {
            char keys[4096];
            size_t at = 0;
            const char* end = strchr(list, ']');
            for (const char* p = strchr(list + 14, '"'); p && end && p < end;) {
                const char* close = strchr(p + 1, '"');
                if (!close || close > end || at + (size_t)(close - p) + 1 >= sizeof keys) break;
                if (at > 0) keys[at++] = ' ';
                memcpy(keys + at, p + 1, (size_t)(close - p - 1));
                at += (size_t)(close - p - 1);
                p = strchr(close + 1, '"');
            }
            keys[at] = '\0';
            if (at > 0 && valid_command_keys(keys))
                set_property_utf8(install, L"COMMAND_KEYS", keys);
        }
        log_line(install, L"Corvane Tessaly: machine settings already present; kept");
    }
    SecureZeroMemory(json, sizeof json);
    SecureZeroMemory(key, sizeof key);
    return ERROR_SUCCESS;
}

/* Run twice once the settings are scheduled. Immediate: forgets ACCESS_KEY and the scheduled
 * action's data in the session, so no later property dump (Wine's msiexec ignores
 * MsiHiddenProperties in its log) can show them. Deferred: replaces the CustomActionData left by
 * WriteMachineSettings with its own empty one. */
__declspec(dllexport) UINT __stdcall ForgetDeploymentKey(MSIHANDLE install) {
    if (!MsiGetMode(install, MSIRUNMODE_SCHEDULED)) {
        MsiSetPropertyW(install, L"ACCESS_KEY", L"");
        MsiSetPropertyW(install, L"WriteMachineSettings", L"");
    }
    return ERROR_SUCCESS;
}

/* Deferred, every install and upgrade: the protected settings folder exists whether or not this
 * install brings settings, so no user can make it first (and plant settings every user's agent
 * would follow). CustomActionData: [CommonAppDataFolder]. */
__declspec(dllexport) UINT __stdcall PrepareMachineSettingsFolder(MSIHANDLE install) {
    wchar_t base[MAX_PATH] = L"", folder[MAX_PATH];
    DWORD size = MAX_PATH;
    MsiGetPropertyW(install, L"CustomActionData", base, &size);
    if (!settings_folder_in(base, folder, MAX_PATH) || !prepare_folder(install, folder)) {
        log_line(install, L"Corvane Tessaly: cannot create the machine settings folder");
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

/* Rollback of WriteMachineSettings: the settings file as it was before (or none, when the install
 * made it). CustomActionData: [CommonAppDataFolder]. */
__declspec(dllexport) UINT __stdcall RollbackMachineSettings(MSIHANDLE install) {
    wchar_t base[MAX_PATH] = L"", folder[MAX_PATH], file[MAX_PATH];
    wchar_t previous[MAX_PATH], created[MAX_PATH];
    DWORD size = MAX_PATH;
    MsiGetPropertyW(install, L"CustomActionData", base, &size);
    if (!settings_folder_in(base, folder, MAX_PATH)) return ERROR_SUCCESS;
    _snwprintf(file, MAX_PATH, L"%s\\config.json", folder);
    undo_paths(folder, previous, created);
    if (GetFileAttributesW(previous) != INVALID_FILE_ATTRIBUTES) {
        MoveFileExW(previous, file, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    } else if (GetFileAttributesW(created) != INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(file);
    }
    DeleteFileW(created);
    log_line(install, L"Corvane Tessaly: machine settings put back as they were");
    return ERROR_SUCCESS;
}

/* Commit: the install stands, so nothing is kept for a rollback (the copy holds the old key). */
__declspec(dllexport) UINT __stdcall CommitMachineSettings(MSIHANDLE install) {
    wchar_t base[MAX_PATH] = L"", folder[MAX_PATH], previous[MAX_PATH], created[MAX_PATH];
    DWORD size = MAX_PATH;
    MsiGetPropertyW(install, L"CustomActionData", base, &size);
    if (!settings_folder_in(base, folder, MAX_PATH)) return ERROR_SUCCESS;
    undo_paths(folder, previous, created);
    DeleteFileW(previous);
    DeleteFileW(created);
    return ERROR_SUCCESS;
}
