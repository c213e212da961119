# Classifies the files of two list files by path: new, missing, same, changed.
# Usage: awk -v out=DIR -f hash_join.awk LIST1 LIST2
# The path is the first blank-separated word, size, time and date the next
# three; comment and empty lines are skipped.
/^;/ || NF == 0 { next }
FNR == NR {
  old[$1] = $2 " " $3 " " $4
  next
}
{
  if ($1 in old) {
    if (old[$1] == $2 " " $3 " " $4) {
      print $1 > (out "/same")
    } else {
      print $1 > (out "/changed")
    }
    delete old[$1]
  } else {
    print > (out "/new")
  }
}
END {
  for (path in old) print path > (out "/missing")
}
