#!/usr/bin/env bash
# Counts the calls of the process-wide accessors (MainQueue::shared(), SDKSession::getInstance()
# and the like) in the application's upper layers and compares them with an allow-list, so their
# number can only fall: a screen, flow or grid gets what it uses through its constructor instead.
#
#   tools/accessor_check/accessor_check.sh [--root DIR] [--list FILE] [--update]
#
# The list (tools/accessor_check/allowed.txt) holds one line per file and accessor:
#   <file> <Class::function> <calls allowed>
# The check fails when a file calls an accessor more often than its line allows (a file or accessor
# without a line allows none) and names the file, the accessor and both counts. A count that fell
# below its line is reported, not failed: run with --update to rewrite the list from the sources.
# A fallback to the process's services (a null context taken as the installed one) counts as a call
# of an accessor, whatever its arguments: contextOrInstalled(...), installedContext(...).
# Comments and string literals are not counted, nor the line that defines an accessor.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
list=
update=0
while (($#)); do
    case $1 in
    --root) root=$(cd "$2" && pwd); shift 2 ;;
    --list) list=$2; shift 2 ;;
    --update) update=1; shift ;;
    *) echo "usage: $0 [--root DIR] [--list FILE] [--update]" >&2; exit 2 ;;
    esac
done
[[ -n $list ]] || list=$here/allowed.txt

# The upper layers whose product files are counted (tests/ and the libraries below are not).
folders=(app viewer media home export main)

# The accessors, as declared in platform/include, app/include, media/include, camera/ and export/.
accessors=(
    MainQueue::shared GlobalQueues::shared NotificationCenter::shared UserDefaults::standard
    AppSettings::shared PhotoLibrary::shared Notifier::shared UrlOpener::shared SoundPlayer::shared
    SystemSound::shared NetworkInfo::shared MotionSource::shared Services::current ToastCenter::measurer
    Window::key
    AppDelegate::shareAppDelegate SDKSession::getInstance
    MediaSeams::current MediaLibraries::current LocalMediaManager::sharedLibrary
    CameraMediaManager::sharedLibrary ImageCache::sharedImageCache
    WcamConfig::getInstance WcamLog::getInstance SDKConfig::getInstance SDKEventHandleManager::getInstance
    SDKLogger::getInstance ShareUtil::getInstance
)
pattern=$(IFS='|'; echo "${accessors[*]}")
# The fallbacks to the installed services, counted with any arguments.
fallbacks=(contextOrInstalled installedContext)
fallbackPattern=$(IFS='|'; echo "${fallbacks[*]}")

# Prints "<file> <accessor> <count>" for every file and accessor it calls, sorted.
count() {
    cd "$root"
    local files=()
    for folder in "${folders[@]}"; do
        [[ -d $folder ]] && while IFS= read -r -d '' f; do files+=("$f"); done \
            < <(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
    done
    ((${#files[@]})) || return 0
    LC_ALL=C awk -v pattern="$pattern" -v fallbackPattern="$fallbackPattern" '
        FNR == 1 { inComment = 0 }
        {
            line = $0
            # Block comments (possibly spanning lines), string literals, line comments.
            if (inComment) {
                if (match(line, /\*\//)) { line = substr(line, RSTART + 2); inComment = 0 } else next
            }
            gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
            while (match(line, /\/\*/)) {
                rest = substr(line, RSTART + 2)
                if (match(rest, /\*\//)) line = substr(line, 1, index(line, "/*") - 1) " " substr(rest, RSTART + 2)
                else { line = substr(line, 1, index(line, "/*") - 1); inComment = 1 }
            }
            sub(/\/\/.*/, "", line)
            re = "(^|[^A-Za-z0-9_])((" pattern ")[ \t]*\\([ \t]*\\)|(" fallbackPattern ")[ \t]*\\()"
            while (match(line, re)) {
                call = substr(line, RSTART, RLENGTH)
                before = substr(line, 1, RSTART)
                after = substr(line, RSTART + RLENGTH)
                line = after
                sub(/^[^A-Za-z]/, "", call)
                sub(/[ \t]*\(.*/, "", call)
                # A definition: a return type at the start of the line, then a body or nothing (for
                # a fallback, which takes arguments: its parameters, then a body or a semicolon).
                if ($0 ~ /^[A-Za-z]/ && before !~ /[(=,]|return/ &&
                    (call ~ ("^(" fallbackPattern ")$") || after ~ /^[ \t]*(const)?[ \t]*(\{.*)?$/))
                    continue
                n[FILENAME " " call]++
            }
        }
        END { for (k in n) print k, n[k] }
    ' "${files[@]}" | LC_ALL=C sort
}

header='# Calls of the process-wide accessors that the upper layers (app/, viewer/, media/, home/,
# export/, main/) still make, per file and accessor: <file> <Class::function> <calls allowed>.
# The build fails when a file makes more calls than its line allows (none without a line); give the
# class what it uses through its constructor instead. When a count falls, tighten the list with
#   tools/accessor_check/accessor_check.sh --update'

current=$(count)
if ((update)); then
    { echo "$header"; [[ -n $current ]] && echo "$current"; } > "$list"
    total=$(awk '{ s += $3 } END { print s + 0 }' <<<"$current")
    echo "accessor check: list rewritten ($total calls)"
    exit 0
fi
[[ -f $list ]] || { echo "accessor check: no list at $list" >&2; exit 2; }

LC_ALL=C awk '
    FNR == NR { if ($0 !~ /^#/ && NF == 3) allowed[$1 " " $2] = $3; next }
    NF == 3 { now[$1 " " $2] = $3 }
    END {
        for (k in now) {
            split(k, p, " ")
            a = (k in allowed) ? allowed[k] : 0
            total += now[k]
            if (now[k] > a) { printf "%s: %s called %d times, the list allows %d\n", p[1], p[2], now[k], a; bad++ }
        }
        for (k in allowed) {
            split(k, p, " ")
            c = (k in now) ? now[k] : 0
            if (c < allowed[k]) { printf "%s: %s called %d times, below the %d the list allows (tighten it with --update)\n", p[1], p[2], c, allowed[k]; fell++ }
        }
        printf "accessor check: %d calls; %d line(s) over the list, %d below it\n", total, bad + 0, fell + 0
        exit bad ? 1 : 0
    }
' "$list" <(echo "$current")
