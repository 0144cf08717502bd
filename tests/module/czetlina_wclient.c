/* czetlina-wclient: a plain C client of the module's W family (no Qt of its own). It loads
 * libCZetlina.so with dlopen, resizes before a load, loads with the session values of its arguments,
 * resizes, unloads and closes the library, printing what each step answered:
 *   czetlina-wclient MODULE PROTOCOL SERVER USER PASSWORD COMPANY
 * Exit status: 0 when every step ran (a load that answered 0 is printed with its reason), 2 for a
 * missing library or entry point. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint16_t wchar16;
typedef uintptr_t (*LoadW)(int32_t, const wchar16*, const wchar16*, const wchar16*, const wchar16*,
                           const wchar16*, const wchar16*, const wchar16*, const wchar16*);
typedef void (*Unload)(void);
typedef void (*Resize)(int32_t, int32_t);
typedef int32_t (*LastErrorW)(wchar16*, int32_t);
typedef void (*TextW)(const wchar16**);

/* ASCII (and Latin-1) text as zero-terminated UTF-16; the caller frees it. */
static wchar16* wide(const char* text) {
    size_t n = strlen(text);
    wchar16* out = malloc((n + 1) * sizeof(wchar16));
    for (size_t i = 0; i < n; ++i)
        out[i] = (unsigned char)text[i];
    out[n] = 0;
    return out;
}

/* Prints UTF-16 text as UTF-8 (the basic plane is enough for the module's messages). */
static void print16(const char* label, const wchar16* text) {
    printf("%s", label);
    for (; text && *text; ++text) {
        unsigned c = *text;
        if (c < 0x80)
            putchar((int)c);
        else if (c < 0x800)
            printf("%c%c", 0xC0 | (c >> 6), 0x80 | (c & 0x3F));
        else
            printf("%c%c%c", 0xE0 | (c >> 12), 0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F));
    }
    putchar('\n');
}

static void printLastError(LastErrorW lastError) {
    int32_t n = lastError(NULL, 0);
    wchar16* buffer = calloc((size_t)n + 1, sizeof(wchar16));
    lastError(buffer, n + 1);
    print16("error: ", buffer);
    free(buffer);
}

int main(int argc, char** argv) {
    if (argc < 7) {
        fprintf(stderr, "uso: %s MODULO PROTOCOLO SERVIDOR USUARIO CLAVE EMPRESA\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    LoadW load = (LoadW)dlsym(module, "VOpLoadDllW");
    Unload unload = (Unload)dlsym(module, "VOpUnLoadDll");
    Resize resize = (Resize)dlsym(module, "CambiarTamano");
    LastErrorW lastError = (LastErrorW)dlsym(module, "VOpLastErrorW");
    TextW name = (TextW)dlsym(module, "getServerNameNetW");
    if (!load || !unload || !resize || !lastError || !name) {
        fprintf(stderr, "faltan puntos de entrada\n");
        return 2;
    }
    const wchar16* serverName = NULL;
    name(&serverName);
    print16("servidor: ", serverName);

    resize(800, 600); /* before a load: kept as the last error, never an abort */
    printLastError(lastError);

    wchar16* protocol = wide(argv[2]);
    wchar16* alias = wide("VELORA");
    wchar16* server = wide(argv[3]);
    wchar16* user = wide(argv[4]);
    wchar16* password = wide(argv[5]);
    wchar16* company = wide(argv[6]);
    wchar16* extra = wide("");
    wchar16* version = wide("20.0.5.1;26/05/2020");
    uintptr_t window = load(0, protocol, alias, server, user, password, company, extra, version);
    printf("ventana: %lu\n", (unsigned long)window);
    if (window == 0) {
        printLastError(lastError);
    } else {
        resize(900, 700);
        printLastError(lastError);
        unload();
        printf("descargado\n");
    }
    free(protocol);
    free(alias);
    free(server);
    free(user);
    free(password);
    free(company);
    free(extra);
    free(version);
    dlclose(module);
    printf("fin\n");
    return 0;
}
