// The start-up still splits the command line into narrow arguments, which
// ramhex does not use (it takes the wide ones), and would expand wildcards in
// them when this says so, reading directories for nothing. Toolchains differ
// in its default, so the answer is set here: never.
extern "C" {
int _dowildcard = 0;
}
