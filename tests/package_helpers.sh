# Shared by the install and package tests (sourced by sh): a scratch
# directory that a failing test keeps, and a small drive K with one lock file
# to run an installed kelvane on.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Makes the scratch directory $work, named after the test; it is removed
# when the test passes and kept, with a note, when it fails.
make_scratch() {
  work=$(mktemp -d "/tmp/kelvane-test-$1.XXXXXX")
  trap 'keep_on_failure $?' EXIT
}

keep_on_failure() {
  if [ "$1" = 0 ]; then
    rm -rf "$work"
  else
    echo "Drives and files kept in $work" >&2
  fi
}

# Lays out drive K as $1/drive behind the map $1/prefix/dosdevices, with
# one stale lock file K:\DATA\PARADOX.NET and a table beside it, and a
# working directory $1/run for the list files.
make_drive() {
  mkdir -p "$1/prefix/dosdevices" "$1/drive/DATA" "$1/run"
  ln -s "$1/drive" "$1/prefix/dosdevices/k:"
  echo "net file" >"$1/drive/DATA/PARADOX.NET"
  echo "table" >"$1/drive/DATA/CUSTOMER.DB"
}

# Runs the Linux kelvane at $2 on drive K of $1, from $1/run, without
# COMSPEC and with only the system's own directories on PATH, and leaves
# its output in $1/report.
run_on_drive() {
  (cd "$1/run" && env -u COMSPEC WINEPREFIX="$1/prefix" \
    PATH="${3:-/usr/bin:/bin}" "$2" k) >"$1/report" 2>"$1/errors" ||
    fail "$2 k exited with status $?"
}

# Fails unless the last run deleted the lock file, said so, and left the
# table alone.
expect_deleted() {
  [ ! -e "$1/drive/DATA/PARADOX.NET" ] || fail "K:\\DATA\\PARADOX.NET is still there"
  [ -e "$1/drive/DATA/CUSTOMER.DB" ] || fail "K:\\DATA\\CUSTOMER.DB was deleted"
  grep -Fqx '     Deleted file K:\DATA\PARADOX.NET' "$1/report" ||
    { cat "$1/report" "$1/errors"; fail "no 'Deleted file' line for the lock file"; }
  grep -Fqx ' 1 of  1 lock files deleted' "$1/report" ||
    { cat "$1/report"; fail "the summary does not count one of one"; }
}

# Checks the installed examples at $3 for running unattended: the service
# and the cron line run the same command, and that command, as a dry run
# with its --drive pointed at drive K of $1, no Wine prefix and its log in
# $1, does what it says (with the kelvane at $2). The service takes status
# 1 (a lock file stays) for success. Where systemd-analyze and logrotate
# are installed, the units and the rotation pass their checks.
check_examples() {
  scratch=$1
  program=$2
  examples=$3
  options=$(sed -n 's|^ExecStart=/usr/bin/kelvane ||p' "$examples/kelvane.service")
  [ "$options" = "-q -s --log /var/log/kelvane.log --drive P=/srv/paradox p" ] ||
    fail "kelvane.service runs kelvane $options"
  grep -qx 'SuccessExitStatus=1' "$examples/kelvane.service" ||
    fail "kelvane.service fails on a lock file that a live session holds"
  grep -q "^[^#].* /usr/bin/kelvane $options\$" "$examples/kelvane.cron" ||
    fail "kelvane.cron does not run kelvane $options"
  # The same options on drive K, the log in the scratch directory.
  here=$(echo "$options" |
    sed "s|--drive P=/srv/paradox p\$|--drive K=$scratch/drive k|; s|/var/log/kelvane.log|$scratch/kelvane.log|")
  # shellcheck disable=SC2086 # the options, word by word
  (cd "$scratch/run" && env -u COMSPEC -u WINEPREFIX HOME="$scratch/nohome" \
    PATH=/usr/bin:/bin "$program" -n $here) >"$scratch/report" 2>&1 ||
    { cat "$scratch/report"; fail "kelvane -n $here exited with status $?"; }
  [ ! -s "$scratch/report" ] || { cat "$scratch/report"; fail "-q printed a clean run"; }
  grep -Fq "$(printf '\twould-delete\tK:\\DATA\\PARADOX.NET\t')" "$scratch/kelvane.log" ||
    { cat "$scratch/kelvane.log"; fail "the log has no line for the lock file"; }
  [ -e "$scratch/drive/DATA/PARADOX.NET" ] || fail "the dry run deleted a file"
  if command -v systemd-analyze >/dev/null 2>&1; then
    mkdir "$scratch/units"
    sed "s|/usr/bin/kelvane|$program|" "$examples/kelvane.service" >"$scratch/units/kelvane.service"
    cp "$examples/kelvane.timer" "$scratch/units/"
    SYSTEMD_UNIT_PATH="$scratch/units:" systemd-analyze verify --man=no \
      "$scratch/units/kelvane.service" "$scratch/units/kelvane.timer" ||
      fail "systemd-analyze finds fault with the example units"
  fi
  if command -v logrotate >/dev/null 2>&1; then
    echo "a line" >"$scratch/kelvane.log"
    sed "s|/var/log/kelvane.log|$scratch/kelvane.log|" \
      "$examples/kelvane.logrotate" >"$scratch/logrotate.conf"
    logrotate --force --state "$scratch/logrotate.state" \
      "$scratch/logrotate.conf" >"$scratch/logrotate.log" 2>&1 ||
      { cat "$scratch/logrotate.log"; fail "logrotate refuses the example"; }
    [ -f "$scratch/kelvane.log.1" ] || fail "the example rotates nothing"
  fi
}
