# The portable string runtime: percent-encoding, the conversions (UTF-8 and
# ISO-8859-1 through XQChar text and back), and the tokenizer with the format
# directive scanner.
foreach(target cpr_url_fuzz cpr_convert_fuzz cpr_text_fuzz)
  xq_fuzz_target(${target} CODE cpr xqruntime LIBS xqkernel)
endforeach()
