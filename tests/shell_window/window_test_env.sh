# Sourced by the window tests: a fresh home for the application, and the
# settings that let GTK and WebKit run under a virtual X display in CI.
#   . window_test_env.sh <home>
export HOME=$1 XDG_DATA_HOME=$1/.local/share XDG_STATE_HOME=$1/.local/state \
  XDG_CACHE_HOME=$1/.cache XDG_CONFIG_HOME=$1/.config XDG_RUNTIME_DIR=$1/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# GTK and WebKit keep caches for the life of the process; only real errors matter here.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:suppressions=$(dirname "${BASH_SOURCE[0]}")/ubsan.supp
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
# The web process sandbox needs user namespaces, which CI containers may lack.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
