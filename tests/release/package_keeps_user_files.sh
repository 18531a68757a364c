#!/usr/bin/env bash
# make package publishes into dist/ and may replace there only the artefacts an
# earlier make package listed in its SHA256SUMS. Each case gives package.sh a
# tree with a dist/ of its own (no git checkout, so a run that passes the dist/
# check stops right after it) and checks what it said and what dist/ holds.
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# run_case NAME EXPECTED NAME=CONTENT...: dist/ holds those files; the output
# must contain EXPECTED and dist/ must be left as it was.
run_case() {
  local name=$1 expect=$2; shift 2
  local root=$work/$name
  mkdir -p "$root/scripts" "$root/dist"
  cp "$script" "$root/scripts/package.sh"
  echo 'project(Zentor VERSION 9.9.9 LANGUAGES CXX)' > "$root/CMakeLists.txt"
  local entry
  for entry in "$@"; do
    printf '%s\n' "${entry#*=}" > "$root/dist/${entry%%=*}"
  done
  local before after output
  before=$(cd "$root/dist" && find . -type f -exec sha256sum {} + | sort)
  output=$(cd "$root" && bash scripts/package.sh 2>&1 </dev/null)
  after=$(cd "$root/dist" 2>/dev/null && find . -type f -exec sha256sum {} + | sort)
  if ! grep -qF -- "$expect" <<<"$output"; then
    echo "FAIL $name: expected '$expect' in: $output"; failed=1
  elif [ "$before" != "$after" ]; then
    echo "FAIL $name: dist/ changed"; failed=1
  else
    echo "ok   $name"
  fi
}

# A file of the user's in dist/ stops the step before anything is built or removed.
run_case user_file "is not an artefact an earlier make package listed" "notes.txt=mine"
# An earlier release's artefacts, as its SHA256SUMS lists them, pass the check.
run_case earlier_release "no git checkout" \
  "a.deb=old" "SHA256SUMS=0000  a.deb"
# An earlier release beside a file of the user's: refused.
run_case earlier_release_and_user_file "notes.txt is not an artefact" \
  "a.deb=old" "SHA256SUMS=0000  a.deb" "notes.txt=mine"
# A SHA256SUMS that names a path outside dist/ is never followed.
run_case listed_path "which is no artefact's name" \
  "SHA256SUMS=0000  ../CMakeLists.txt"
exit $failed
