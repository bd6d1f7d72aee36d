# set(QS_BENCH_DEPS_bench_<name> <libraries>) for each bench/bench_<name>.cpp.
set(QS_BENCH_DEPS_bench_reference inkstave)

set(QS_BENCH_DEPS_bench_unicode services_unicode)

set(QS_BENCH_DEPS_bench_changes services)

set(QS_BENCH_DEPS_bench_usfm inkstave)
set(QS_BENCH_DEPS_bench_texmodel typeset)
