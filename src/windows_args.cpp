// The C runtime expands wildcards in a Windows program's arguments when this
// says so, and toolchains differ in its default. ramhex takes its argument as
// a file name exactly as given, so the answer is set here: never.
extern "C" {
int _dowildcard = 0;
}
