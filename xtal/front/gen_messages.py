#!/usr/bin/env python3
"""Writes messages_table.inc: the Japanese message table as Shift-JIS bytes.

The C++ source must never hold the Japanese text itself: several Shift-JIS
characters (表, 構, 能, ソ ...) end in the byte 0x5C, which a compiler would
read as a backslash. So the texts live here in UTF-8, go through
`iconv -t CP932`, and every byte outside printable ASCII (and the backslash
and quote) is written as an octal escape.

Run from anywhere:  python3 xtal/front/gen_messages.py
"""
import os
import subprocess

# (code, Japanese text, English paraphrase). The five XRE texts marked
# EXACT are the reference wording and must stay byte-identical.
MESSAGES = [
    ("XCE1001", "XCE1001:構文エラーです。", "XCE1001:Syntax error."),
    ("XCE1002", "XCE1002:'%(required)s'が必要ですが、'%(char)s'が見つかりました。",
     "XCE1002:Expected '%(required)s' but found '%(char)s'."),
    ("XCE1003", "XCE1003:';'がありません。", "XCE1003:';' is missing."),
    ("XCE1004", "XCE1004:仮引数の記述が不正です。", "XCE1004:Invalid formal parameter."),
    ("XCE1005", "XCE1005:名前付き引数の後に名前のない引数を置くことはできません。",
     "XCE1005:An unnamed argument follows a named argument."),
    ("XCE1006", "XCE1006:break文またはcontinue文の位置が不正です。",
     "XCE1006:Invalid break or continue statement."),
    ("XCE1008", "XCE1008:多重代入文が不正です。", "XCE1008:Invalid multiple assignment statement."),
    ("XCE1009", "XCE1009:定義されていない変数 '%(name)s' に代入しようとしました。",
     "XCE1009:Tried to assign to undefined variable '%(name)s'."),
    ("XCE1010", "XCE1010:数値リテラルの後ろに不正な文字があります。",
     "XCE1010:Invalid suffix on a number literal."),
    ("XCE1011", "XCE1011:文字列リテラルの途中でファイルが終わりました。",
     "XCE1011:File ended inside a string literal."),
    ("XCE1012", "XCE1012:代入の左辺が不正です。", "XCE1012:Invalid left-hand side of assignment."),
    ("XCE1013", "XCE1013:比較演算の結果を演算に使おうとしました。",
     "XCE1013:Trying to compute with the result of a comparison."),
    ("XCE1014", "XCE1014:浮動小数点数リテラルが不正です。", "XCE1014:Invalid floating-point literal."),
    ("XCE1015", "XCE1015:%(n)d進数リテラルの後ろに不正な文字があります。",
     "XCE1015:Invalid suffix on a base-%(n)d number literal."),
    ("XCE1016", "XCE1016:assert文の引数の数が不正です。", "XCE1016:Wrong number of arguments to assert."),
    ("XCE1017", "XCE1017:%%記法のリテラルが不正です。", "XCE1017:Invalid %%-notation literal."),
    ("XCE1018", "XCE1018:default節が重複して定義されています。",
     "XCE1018:default clause defined more than once."),
    ("XCE1019", "XCE1019:'%(name)s' には代入できません。", "XCE1019:'%(name)s' cannot be assigned."),
    ("XCE1021", "XCE1021:コメントの途中でファイルが終わりました。", "XCE1021:File ended inside a comment."),
    ("XCE1022", "XCE1022:関数から返せる値は255個までです。",
     "XCE1022:At most 255 values can be returned from a function."),
    ("XCE1023", "XCE1023:定義されていないインスタンス変数名 '%(name)s' を参照しました。",
     "XCE1023:Reference to undefined instance variable name '%(name)s'."),
    ("XCE1024", "XCE1024:インスタンス変数名 '%(name)s' は既に定義されています。",
     "XCE1024:Instance variable name '%(name)s' is already defined."),
    ("XCE1025", "XCE1025:比較演算の結果をさらに比較しようとしました。",
     "XCE1025:Trying to compare the result of a comparison again."),
    ("XCE1026", "XCE1026:同じスコープで変数名 '%(name)s' は既に定義されています。",
     "XCE1026:Variable name '%(name)s' is already defined in the same scope."),
    ("XCE1027", "XCE1027:コードが大きすぎるため、バイトコードを生成できませんでした。",
     "XCE1027:Code too large; bytecode generation failed."),
    ("XCE1028", "XCE1028:演算子の前後の空白と演算子の優先順位が一致していません。意図とは異なる順序で計算される可能性があります。",
     "XCE1028:Spacing around operators does not match operator precedence; "
     "precedence may differ from what was intended."),
    ("XCE1029", "XCE1029:a&1のようにビット積を条件式に使うことは安全のため禁止されています。(a&1)!=0のように比較してください。",
     "XCE1029:Using bitwise and as a condition, as in a&1, is forbidden for safety; "
     "compare as (a&1)!=0."),
    # EXACT
    ("XRE1001", "XRE1001:'%(object)s' 関数呼び出しの '%(no)s'番目の引数の型が不正です。'%(required)s'型を要求していますが、'%(type)s'型の値が渡されました。",
     "XRE1001:Argument '%(no)s' of call to '%(object)s' has an invalid type: "
     "'%(required)s' required, value of type '%(type)s' passed."),
    ("XRE1002", "XRE1002:ソースのコンパイル中にコンパイルエラーが発生しました。",
     "XRE1002:A compile error occurred while compiling source."),
    ("XRE1003", "XRE1003:インスタンス変数の参照が不正です。", "XRE1003:Invalid instance variable reference."),
    ("XRE1004", "XRE1004:型エラーです。'%(required)s'型を要求していますが、'%(type)s'型の値が渡されました。",
     "XRE1004:Type error: '%(required)s' required, value of type '%(type)s' passed."),
    ("XRE1005", "XRE1005:'%(object)s' 関数呼び出しの引数の数が不正です。'%(min)s'個以上の引数を受け取る関数に、'%(value)s'個の引数を渡しました。",
     "XRE1005:Wrong argument count in call to '%(object)s': %(value)s arguments passed "
     "to a function taking at least '%(min)s'."),
    # EXACT
    ("XRE1006", "XRE1006:'%(object)s' 関数呼び出しの引数の数が不正です。'%(min)s'以上、'%(max)s'以下の引数を受け取る関数に、'%(value)s'個の引数を渡しました。",
     "XRE1006:Wrong argument count in call to '%(object)s': '%(value)s' arguments passed "
     "to a function taking '%(min)s' to '%(max)s'."),
    # EXACT
    ("XRE1007", "XRE1007:'%(object)s' 関数呼び出しの引数の数が不正です。引数を取らない関数に、'%(value)s'個の引数を渡しました。",
     "XRE1007:Wrong argument count in call to '%(object)s': '%(value)s' arguments passed "
     "to a function that takes none."),
    ("XRE1008", "XRE1008:'%(object)s' はシリアライズできません。", "XRE1008:'%(object)s' cannot be serialised."),
    ("XRE1009", "XRE1009:コンパイル済みXtalファイルとして不正です。", "XRE1009:Invalid compiled Xtal file."),
    ("XRE1010", "XRE1010:コンパイルエラーが発生しました。", "XRE1010:A compile error occurred."),
    # EXACT
    ("XRE1011", "XRE1011:%(object)s :: '%(name)s' は既に定義されています。",
     "XRE1011:%(object)s :: '%(name)s' is already defined."),
    ("XRE1012", "XRE1012:ファイバーが実行されていないのにyieldが実行されました。",
     "XRE1012:yield executed while no fiber is running."),
    # EXACT
    ("XRE1013", "XRE1013:%(object)s にコンストラクタが登録されていないため、インスタンスを生成できません。",
     "XRE1013:Cannot create an instance because %(object)s has no constructor registered."),
    ("XRE1014", "XRE1014:ファイル '%(name)s' を開けません。", "XRE1014:Cannot open file '%(name)s'."),
    ("XRE1015", "XRE1015:%(object)s は定義されていません。", "XRE1015:%(object)s is not defined."),
    ("XRE1016", "XRE1016:ファイル '%(name)s' のコンパイル中にコンパイルエラーが発生しました。",
     "XRE1016:A compile error occurred while compiling file '%(name)s'."),
    ("XRE1017", "XRE1017:%(object)s :: %(primary_key)s # %(secondary_key)s は %(accessibility)s です。",
     "XRE1017:%(object)s :: %(primary_key)s # %(secondary_key)s is %(accessibility)s."),
    ("XRE1018", "XRE1018:ストリームは既に閉じられています。", "XRE1018:Stream already closed."),
    ("XRE1019", "XRE1019:C++で定義されたクラスを複数継承することはできません。",
     "XRE1019:Multiple inheritance of classes defined in C++ is not possible."),
    ("XRE1020", "XRE1020:配列の範囲外にアクセスしました。", "XRE1020:Array access out of range."),
    ("XRE1021", "XRE1021:%(object)s は定義されていません。'%(pick)s' の誤りではありませんか。",
     "XRE1021:%(object)s is not defined. You may have meant '%(pick)s'."),
    ("XRE1023", "XRE1023:長さが1より大きい文字列は範囲演算子に使えません。",
     "XRE1023:A string longer than 1 cannot be used with the range operator."),
    ("XRE1024", "XRE1024:ゼロで除算しました。", "XRE1024:Division by zero."),
    ("XRE1025", "XRE1025:ChRangeは閉区間でなければなりません。", "XRE1025:A ChRange must be a closed interval."),
    ("XRE1026", "XRE1026:xpegの要素に変換できません。", "XRE1026:Cannot convert to an xpeg element."),
    ("XRE1027", "XRE1027:capの引数が不正です。cap(name: value) のように名前付き引数で渡すか、cap(\"name\", value) のように呼んでください。",
     "XRE1027:Invalid arguments to cap; call it with a named argument like cap(name: value) "
     "or as cap(\"name\", value)."),
    ("XRE1028", "XRE1028:final指定されたクラス '%(name)s' を継承しようとしました。",
     "XRE1028:Tried to inherit class '%(name)s', which is marked final."),
    ("XRE1029", "XRE1029:C++で定義されたクラス '%(name)s' はクラスの生成時にしか継承できません。",
     "XRE1029:Class '%(name)s' defined in C++ can only be inherited when the class is created."),
    ("XRE1030", "XRE1030:暗黙の変数参照があります。%(name)s",
     "XRE1030:There are implicit variable references. %(name)s"),
    ("XRE1031", "XRE1031:シングルトンクラスを継承できるのはシングルトンクラスだけです。",
     "XRE1031:A singleton class can only be inherited by a singleton class."),
    ("XRE1032", "XRE1032:ファイル '%(name)s' を開けません。", "XRE1032:Cannot open file '%(name)s'."),
    ("XRE1033", "XRE1033:ストリームの終端を越えて読み込もうとしました。",
     "XRE1033:Tried to read beyond the end of the stream."),
    ("XRE1034", "XRE1034:無限ループになる可能性のあるxpeg要素を実行しようとしました。",
     "XRE1034:Tried to run an xpeg element that may loop forever."),
]


def cp932(text):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", "CP932"], input=text.encode("utf-8"),
                          capture_output=True, check=True).stdout


def c_literal(data):
    out = '"'
    for b in data:
        if 0x20 <= b < 0x7F and b not in (0x5C, 0x22, 0x3F):
            out += chr(b)
        else:
            out += "\\%03o" % b  # octal: never runs into the next character
    return out + '"'


def main():
    assert len(MESSAGES) == 60 and len({c for c, _, _ in MESSAGES}) == 60
    lines = ["// Generated by gen_messages.py from UTF-8 texts through iconv -t CP932. Do not edit.",
             "// {code, Shift-JIS text, English paraphrase}"]
    for code, ja, en in MESSAGES:
        assert ja.startswith(code + ":") and en.startswith(code + ":")
        lines.append("{%s,\n %s,\n %s}," % (c_literal(code.encode()), c_literal(cp932(ja)),
                                             c_literal(en.encode("ascii"))))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "messages_table.inc")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
