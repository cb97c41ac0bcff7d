# Sourced by the scripts that run a copy of a program as another user. The sanitizers read the
# lists named by suppressions= in their options when the program starts, and fail it when they
# cannot: where the tree sits in a folder other users cannot enter (a clone in root's home, a
# private temporary folder), that user could not read the tree's own lists.
#
# carry_sanitizer_lists DIR: copies every list the sanitizer options name into DIR, readable by
# all, and points the options at the copies.
carry_sanitizer_lists() {
  for variable in ASAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS; do
    eval "options=\${$variable:-}"
    [ -n "$options" ] || continue
    carried=""
    rest=$options
    while [ -n "$rest" ]; do
      option=${rest%%:*}
      case $rest in
        *:*) rest=${rest#*:} ;;
        *) rest="" ;;
      esac
      case $option in
        suppressions=?*)
          list=${option#suppressions=}
          copy="$1/$variable-$(basename "$list")"
          cp "$list" "$copy" && chmod 644 "$copy" || return 1
          option="suppressions=$copy"
          ;;
      esac
      carried=${carried:+$carried:}$option
    done
    eval "$variable=\$carried"
    export "$variable"
  done
}

# copy_for_others DIR HOST LIBRARY: copies the program HOST and the bundle the library LIBRARY sits
# in (NAME/Contents/FOLDER/LIBRARY) into DIR, made readable by all, with the sanitizers' lists, for
# another user to run where the build tree is out of their reach. Sets copied_host and
# copied_library to the copies' paths.
copy_for_others() {
  copied_bundle=$(dirname "$(dirname "$(dirname "$3")")")
  mkdir -m 755 "$1" || return 1
  for from in "$2" "$copied_bundle"; do
    cp -R --reflink=auto "$from" "$1/" || return 1
  done
  carry_sanitizer_lists "$1" || return 1
  copied_host="$1/$(basename "$2")"
  copied_library="$1/$(basename "$copied_bundle")/Contents/$(basename "$(dirname "$3")")/$(basename "$3")"
}
