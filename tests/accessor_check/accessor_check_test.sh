#!/usr/bin/env bash
# The accessor check against a small tree made here: it fails on a call over the list, names the
# file, accessor and both counts, reports a count that fell, and counts neither comments, string
# literals nor an accessor's own definition; a fallback to the installed services counts whatever its
# arguments; --update writes a list the check then accepts.
set -euo pipefail
check=$(cd "$(dirname "$0")/../../tools/accessor_check" && pwd)/accessor_check.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

mkdir -p "$tree/app" "$tree/media" "$tree/tests"
cat > "$tree/app/screen.cpp" <<'CPP'
// MainQueue::shared() in a comment is no call
const char *text = "MainQueue::shared()";
void f() { MainQueue::shared()->post([] {}); platform::MainQueue::shared(); SDKSession::getInstance().stop(); }
/* SDKSession::getInstance()
   MainQueue::shared() */ int g = Window::key () ? 1 : 0;
CPP
cat > "$tree/app/grid.cpp" <<'CPP'
AppContextRef contextOrInstalled(AppContextRef context);
AppContextRef contextOrInstalled(AppContextRef context)
{
    return context;
}
Grid::Grid(AppContextRef context) : context_(contextOrInstalled(std::move(context))) {}
void g() { show(installedContext(seams)); }
CPP
cat > "$tree/media/session.cpp" <<'CPP'
SDKSession &SDKSession::getInstance()
{
    static SDKSession session;
    return session;
}
CPP
# Not an upper layer: never counted.
echo 'void t() { MainQueue::shared(); }' > "$tree/tests/t.cpp"

cat > "$tree/allowed.txt" <<'LIST'
# a comment line
app/screen.cpp MainQueue::shared 1
app/screen.cpp SDKSession::getInstance 2
LIST
set +e
out=$("$check" --root "$tree" --list "$tree/allowed.txt" 2>&1)
rc=$?
set -e
echo "$out"
# A call over the list fails the check, naming file, accessor and counts.
[[ $rc == 1 ]] || fail "exit $rc, expected 1"
grep -qx 'app/screen.cpp: MainQueue::shared called 2 times, the list allows 1' <<<"$out" || fail "over-list line missing"
# An accessor missing from the list allows none.
grep -qx 'app/screen.cpp: Window::key called 1 times, the list allows 0' <<<"$out" || fail "unlisted call not reported"
# A fallback counts with its arguments; its declaration and definition do not.
grep -qx 'app/grid.cpp: contextOrInstalled called 1 times, the list allows 0' <<<"$out" || fail "fallback not counted"
grep -qx 'app/grid.cpp: installedContext called 1 times, the list allows 0' <<<"$out" || fail "fallback with arguments not counted"
# A count that fell is reported so the list can be tightened.
grep -q '^app/screen.cpp: SDKSession::getInstance called 1 times, below the 2' <<<"$out" || fail "fallen count not reported"
# Comments, strings, the definitions and tests/ are not counted: 2 + 1 + 1 + 2 calls in all.
grep -q '^accessor check: 6 calls; 4 line(s) over the list, 1 below it$' <<<"$out" || fail "wrong totals"

# --update writes what the tree holds; the check then passes.
"$check" --root "$tree" --list "$tree/allowed.txt" --update
grep -qx 'app/screen.cpp MainQueue::shared 2' "$tree/allowed.txt" || fail "update did not write the count"
grep -q 'media/session.cpp' "$tree/allowed.txt" && fail "a definition was listed"
"$check" --root "$tree" --list "$tree/allowed.txt" || fail "check fails on the list it just wrote"
echo "accessor check test: passed"
