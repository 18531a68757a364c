/* The instantiationToken attribute of DIR/modelDescription.xml, for the C
 * test programs that load an FMU binary. */
#ifndef FMU_TOKEN_H
#define FMU_TOKEN_H

#include <stdio.h>
#include <string.h>

/* Writes the token into `token` (`size` bytes); 0 when there is none. */
static int read_token(const char* dir, char* token, size_t size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/modelDescription.xml", dir);
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  static char text[1 << 16];
  const size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = '\0';
  const char* at = strstr(text, "instantiationToken=\"");
  if (at == NULL) return 0;
  at += strlen("instantiationToken=\"");
  const char* end = strchr(at, '"');
  if (end == NULL || (size_t)(end - at) >= size) return 0;
  memcpy(token, at, (size_t)(end - at));
  token[end - at] = '\0';
  return 1;
}

#endif
