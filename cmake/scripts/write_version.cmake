# Writes the build stamp YYYYMMDD-HHmm (UTC) into ${OUT}.
string(TIMESTAMP stamp "%Y%m%d-%H%M" UTC)
file(WRITE "${OUT}" "${stamp}\n")
