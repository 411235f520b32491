# capture.sh PREFIX PROGRAM [ARGS...]: what halcmd loadusr starts in the end-to-end tests.
# Runs PROGRAM with its standard output in PREFIX.out and standard error in PREFIX.err, and
# leaves its exit status in PREFIX.status once it has ended. PROGRAM is a child, not exec'd,
# so the status is seen; HAL signals PROGRAM itself, by the pid it registered with.
prefix=$1
shift
# Nothing of halcmd's or of the test runner's stays open in here: a program that outlived its
# test would otherwise hold the runner's output pipe, and the runner would wait for it.
exec </dev/null >"$prefix.capture" 2>&1
for fd in /proc/$$/fd/*; do
    n=${fd##*/}
    # 255 is this script itself, which bash closes on exec anyway.
    if [ "$n" -gt 2 ] && [ "$n" -ne 255 ]; then
        eval "exec $n>&-" 2>/dev/null
    fi
done
"$@" >"$prefix.out" 2>"$prefix.err"
echo $? >"$prefix.status.part"
mv "$prefix.status.part" "$prefix.status"
