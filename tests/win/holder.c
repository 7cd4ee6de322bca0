/* Another Windows program, for the checks of the Windows build under wine
   (tests/windows_under_wine.sh): it holds a file as other programs do, or starts tavrel as a
   launcher or a service starts programs, with no standard handles.

     holder lock-shared FILE        a shared byte-range lock (LockFileEx) on the file's first byte
     holder lock-exclusive FILE     an exclusive one
     holder open-writing FILE       the file open for writing, letting others read and write it
     holder detached EXE ANSWERS    EXE started detached, its standard input the file ANSWERS and
                                    no standard output or error handle; prints its exit code

   The first three print "held" once they hold the file, and hold it until their standard input
   ends. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int hold_until_input_ends(void) {
  printf("held\n");
  fflush(stdout);
  char buf[64];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, NULL) && n > 0) {
  }
  return 0;
}

static HANDLE open_shared(const char* name, DWORD access) {
  return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: holder lock-shared|lock-exclusive|open-writing FILE\n"
                    "       holder detached EXE ANSWERS\n");
    return 2;
  }
  const char* how = argv[1];
  if (strcmp(how, "lock-shared") == 0 || strcmp(how, "lock-exclusive") == 0) {
    HANDLE h = open_shared(argv[2], GENERIC_READ);
    OVERLAPPED at = {0};
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (strcmp(how, "lock-exclusive") == 0) flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (h == INVALID_HANDLE_VALUE || !LockFileEx(h, flags, 0, 1, 0, &at)) {
      fprintf(stderr, "holder: cannot lock %s: %lu\n", argv[2], GetLastError());
      return 1;
    }
    return hold_until_input_ends();
  }
  if (strcmp(how, "open-writing") == 0) {
    if (open_shared(argv[2], GENERIC_WRITE) == INVALID_HANDLE_VALUE) {
      fprintf(stderr, "holder: cannot open %s: %lu\n", argv[2], GetLastError());
      return 1;
    }
    return hold_until_input_ends();
  }
  if (strcmp(how, "detached") == 0 && argc == 4) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE answers = CreateFileA(argv[3], GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
    if (answers == INVALID_HANDLE_VALUE) {
      fprintf(stderr, "holder: cannot open %s: %lu\n", argv[3], GetLastError());
      return 1;
    }
    STARTUPINFOA start;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = answers;
    start.hStdOutput = NULL;
    start.hStdError = NULL;
    PROCESS_INFORMATION child;
    char command[1024];
    snprintf(command, sizeof command, "\"%s\"", argv[2]);
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, DETACHED_PROCESS, NULL, NULL, &start,
                        &child)) {
      fprintf(stderr, "holder: cannot start %s: %lu\n", argv[2], GetLastError());
      return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    printf("exit %lu\n", status);
    return 0;
  }
  fprintf(stderr, "holder: unknown way %s\n", how);
  return 2;
}
