/*
 * Loading Orvane at run time, the way a host that does not link against it
 * does: LoadLibrary/GetProcAddress on Windows, dlopen/dlsym elsewhere.
 * Header-only.
 *
 *   OrvaneLibrary lib;
 *   char why[256];
 *   if (orvane_load(&lib, NULL, why, sizeof why) != 0) { puts(why); return 1; }
 *   int32_t ready = lib.LVDLLStatus(NULL, 0, NULL);
 *   orvane_unload(&lib);
 *
 * C89 or later, C++98 or later. On Linux it calls readlink and snprintf,
 * which a strict ISO C mode (-std=c89, -std=c99, -std=c11; not the gnu
 * modes) declares only when POSIX.1-2001 or later is asked for: define
 * _POSIX_C_SOURCE as 200112L or later before the first #include. Windows and
 * C++ need nothing.
 */
#ifndef ORVANE_LOADER_H
#define ORVANE_LOADER_H

#include <stdio.h>

#include "orvane.h"

#ifdef _WIN32
#include <wchar.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#define ORVANE_LIBRARY_NAME "Orvane.dll"
#else
/* This must stay a string literal, because the lookup beside the program takes its sizeof,
   terminating zero included, to reserve and copy bytes. With no slash in it, a plain dlopen of the
   name goes through the system's search rules. */
#define ORVANE_LIBRARY_NAME "liborvane.so"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every export: X(name, pointer type). */
#define ORVANE_EXPORTS(X)                                                                                              \
    X(LVDLLStatus, OrvaneLVDLLStatusFn)                                                                                \
    X(initFTSensor, OrvaneInitFTSensorFn)                                                                              \
    X(readFTSensor, OrvaneReadFTSensorFn)                                                                              \
    X(biasFTSensor, OrvaneBiasFTSensorFn)                                                                              \
    X(closeFTSensor, OrvaneCloseFTSensorFn)                                                                            \
    X(initOlimex, OrvaneInitOlimexFn)                                                                                  \
    X(readOlimex, OrvaneReadOlimexFn)                                                                                  \
    X(writeOlimex, OrvaneWriteOlimexFn)                                                                                \
    X(closeOlimex, OrvaneCloseOlimexFn)                                                                                \
    X(initGripper, OrvaneInitGripperFn)                                                                                \
    X(writeGripper, OrvaneWriteGripperFn)                                                                              \
    X(movposGripper, OrvaneMovposGripperFn)                                                                            \
    X(gripGripper, OrvaneGripGripperFn)                                                                                \
    X(readGripper, OrvaneReadGripperFn)                                                                                \
    X(closeGripper, OrvaneCloseGripperFn)

/* Holds the module handle and one typed pointer per export. After a successful orvane_load every
   pointer is set; after a failed load or orvane_unload the whole struct is zero. The pointers lead
   into the loaded module, so a copy of one must not be called after the unload. */
typedef struct OrvaneLibrary {
    void* module;
/* Each row of the export list becomes a field named like the export, the first one being
   "OrvaneLVDLLStatusFn LVDLLStatus;". A row added to the list thus gains both a field and a lookup
   in orvane_load. */
#define ORVANE_LOADER_FIELD_(name, type) type name;
    ORVANE_EXPORTS(ORVANE_LOADER_FIELD_)
#undef ORVANE_LOADER_FIELD_
} OrvaneLibrary;

static ORVANE_INLINE_ void* orvane_loader_symbol_(void* module, const char* name)
{
#ifdef _WIN32
    /* A function's address as data, by copy: ISO C has no cast between the two. */
    FARPROC function = GetProcAddress((HMODULE)module, name);
    void* symbol = NULL;
    memcpy(&symbol, &function, sizeof symbol);
    return symbol;
#else
    return dlsym(module, name);
#endif
}

static ORVANE_INLINE_ void orvane_unload(OrvaneLibrary* lib)
{
    if (lib == NULL || lib->module == NULL) return;
#ifdef _WIN32
    FreeLibrary((HMODULE)lib->module);
#else
    dlclose(lib->module);
#endif
    memset(lib, 0, sizeof *lib);
}

#ifdef _WIN32
#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

/*
 * LoadLibraryExW of `file` by a full path: a bare name beside the running
 * program, any other path as the current folder makes it whole. The
 * library's own dependencies are then looked for beside it, beside the
 * program and in the system folder: never in the current folder nor along
 * PATH, where anyone may have put a file of that name (Windows 8, or 7 with
 * KB2533623, and later).
 */
static ORVANE_INLINE_ HMODULE orvane_loader_open_(const char* file)
{
    wchar_t wide[4096];
    wchar_t full[4096];
    DWORD length;
    if (MultiByteToWideChar(CP_ACP, 0, file, -1, wide, 4096) == 0) return NULL;
    if (strpbrk(file, "\\/:") == NULL) {
        wchar_t* slash;
        length = GetModuleFileNameW(NULL, full, 4096);
        if (length == 0 || length >= 4096) return NULL;
        slash = wcsrchr(full, L'\\');
        if (slash == NULL || (size_t)(slash + 1 - full) + wcslen(wide) + 1 > 4096) return NULL;
        wcscpy(slash + 1, wide);
    } else {
        length = GetFullPathNameW(wide, 4096, full, NULL);
        if (length == 0 || length >= 4096) return NULL;
    }
    return LoadLibraryExW(full, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}
#else
/* dlopen of the library beside the running program, as Windows searches first. */
static ORVANE_INLINE_ void* orvane_loader_open_beside_program_(void)
{
    char file[4096];
    ssize_t n = readlink("/proc/self/exe", file, sizeof file - sizeof ORVANE_LIBRARY_NAME - 1);
    char* slash;
    if (n <= 0) return NULL;
    file[n] = '\0';
    slash = strrchr(file, '/');
    if (slash == NULL) return NULL;
    memcpy(slash + 1, ORVANE_LIBRARY_NAME, sizeof ORVANE_LIBRARY_NAME);
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}
#endif

/*
 * Loads the library from `path` (null: ORVANE_LIBRARY_NAME; on Windows a bare
 * name is looked for beside the running program only, elsewhere beside it
 * first, then by the system's search rules) and
 * resolves every export. Returns 0, or -1 with a reason in
 * `why` (which may be null) and nothing left loaded.
 */
static ORVANE_INLINE_ int orvane_load(OrvaneLibrary* lib, const char* path, char* why, size_t why_size)
{
    const char* file = path != NULL ? path : ORVANE_LIBRARY_NAME;
    memset(lib, 0, sizeof *lib);
#ifdef _WIN32
    lib->module = (void*)orvane_loader_open_(file);
    if (lib->module == NULL) {
        if (why != NULL) snprintf(why, why_size, "cannot load %s (error %lu)", file, (unsigned long)GetLastError());
        return -1;
    }
#else
    lib->module = path == NULL ? orvane_loader_open_beside_program_() : NULL;
    if (lib->module == NULL) lib->module = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (lib->module == NULL) {
        if (why != NULL) snprintf(why, why_size, "cannot load %s: %s", file, dlerror());
        return -1;
    }
#endif
#define ORVANE_LOADER_RESOLVE_(name, type)                                                                             \
    {                                                                                                                  \
        void* symbol = orvane_loader_symbol_(lib->module, #name);                                                      \
        if (symbol == NULL) {                                                                                          \
            if (why != NULL) snprintf(why, why_size, "%s lacks %s", file, #name);                                      \
            orvane_unload(lib);                                                                                        \
            return -1;                                                                                                 \
        }                                                                                                              \
        memcpy(&lib->name, &symbol, sizeof symbol);                                                                    \
    }
    ORVANE_EXPORTS(ORVANE_LOADER_RESOLVE_)
#undef ORVANE_LOADER_RESOLVE_
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_LOADER_H */
