# Sourced by the main-job scripts: groups of this machine from its own lists, /etc/group and
# /etc/passwd, for the cases of the rule that a folder writable by a group is open to others
# unless nobody but the user or root is in the group (its line names nobody else, and nobody else
# has it as their own group; a name the lists do not know is someone else).
# group_of others|alone ME: from this machine's own lists, a group that someone other than ME and
# root is in, printed with that user's uid; or one that nobody but them is in.
group_of() {
  awk -F: -v kind="$1" -v me="$2" '
    FNR == NR {
      uid[$1] = $3
      if ($3 != me && $3 != 0) primary[$4] = $3
      next
    }
    {
      someone = ($3 in primary) ? primary[$3] : ""
      unknown = 0
      n = split($4, names, ",")
      for (i = 1; i <= n; i++) {
        if (!(names[i] in uid)) unknown = 1
        else if (uid[names[i]] != me && uid[names[i]] != 0) someone = uid[names[i]]
      }
      if (kind == "others" && someone != "") { print $3, someone; exit }
      if (kind == "alone" && someone == "" && !unknown) { print $3; exit }
    }' /etc/passwd /etc/group
}

